#include "journal/ncpdp_reader.h"

#include "base/control_chars.h"

#include <algorithm>
#include <cctype>

namespace {

// Positions in the request header, the same in 5.1 and D.0; the older
// layout shares the first three.
constexpr size_t BinAt = 0, BinWidth = 6;
constexpr size_t VersionAt = 6;
constexpr size_t CodeAt = 8;
constexpr size_t PcnAt = 10, PcnWidth = 10;
constexpr size_t CountAt = 20;
constexpr size_t ProviderAt = 23, ProviderWidth = 15;
constexpr size_t DateAt = 38, DateWidth = 8;
constexpr size_t TransactionsAt = 56;
constexpr size_t MaxTransactions = 4;

// The older answer: a reversal's codes stop where its message starts; a
// claim's answer has one block per transaction.
constexpr size_t OlderReversalMessageAt = 27;
constexpr size_t OlderBlocksAt = 16;
constexpr size_t OlderBlockSize = 424;

bool IsSeparator(char c)
{
    return c == kFs || c == kGs || c == kRs;
}

// Printable ASCII only, outer blanks removed.
std::string Clean(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c >= 0x20 && c <= 0x7E)
            out += c;
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string_view Slice(std::string_view text, size_t at, size_t width)
{
    return at < text.size() ? text.substr(at, width) : std::string_view{};
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

std::string_view WithoutRoutingPrefix(std::string_view data)
{
    if (StartsWithNoCase(data, "HN.") || StartsWithNoCase(data, "HS."))
        return data.substr(3);
    if (data.substr(0, 2) == "P.")
        return data.substr(2);
    return data;
}

bool SegmentLayout(std::string_view version)
{
    return version.substr(0, 1) == "5" || version == "D0";
}

// The values (without their id) of every field with that id in text.
std::vector<std::string_view> FieldValues(std::string_view text, std::string_view id)
{
    std::vector<std::string_view> values;
    for (size_t p = 0; p + 2 < text.size(); ++p) {
        if (!IsSeparator(text[p]) || text.substr(p + 1, 2) != id)
            continue;
        size_t end = p + 3;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        values.push_back(text.substr(p + 3, end - p - 3));
        p = end - 1;
    }
    return values;
}

// The parts that begin at each GS from position from, up to max of them.
std::vector<std::string_view> Transactions(std::string_view text, size_t from)
{
    std::vector<size_t> starts;
    for (size_t i = from; i < text.size() && starts.size() < MaxTransactions; ++i)
        if (text[i] == kGs)
            starts.push_back(i);
    std::vector<std::string_view> parts;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        parts.push_back(text.substr(starts[k], end - starts[k]));
    }
    return parts;
}

int CountDigit(char c)
{
    return c >= '1' && c <= '4' ? c - '0' : 1;
}

std::string JoinCodes(const std::vector<std::string_view>& codes)
{
    std::string joined;
    for (std::string_view code : codes) {
        std::string clean = Clean(code);
        if (clean.empty())
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += clean;
    }
    return joined;
}

bool IsStatus(char c)
{
    return std::isupper(static_cast<unsigned char>(c)) != 0;
}

AnswerSummary ReadSegmentAnswer(std::string_view answer)
{
    AnswerSummary summary;
    if (answer.size() < 6 || !IsStatus(answer[5]))
        return summary;
    summary.headerStatus = std::string(1, answer[5]);
    for (std::string_view part : Transactions(answer, 6)) {
        std::vector<std::string_view> status = FieldValues(part, "AN");
        if (status.empty() || status.front().empty() || !IsStatus(status.front()[0]))
            return AnswerSummary{};
        summary.statuses.push_back(std::string(1, status.front()[0]));
        summary.codes.push_back(JoinCodes(FieldValues(part, "FB")));
    }
    summary.readable = true;
    return summary;
}

// A count of two digits followed by that many two-character codes.
std::string OlderCodes(std::string_view text, size_t at, size_t end)
{
    std::string_view count = Slice(text, at, 2);
    if (count.size() != 2 || !std::isdigit(static_cast<unsigned char>(count[0]))
        || !std::isdigit(static_cast<unsigned char>(count[1])))
        return {};
    size_t n = static_cast<size_t>((count[0] - '0') * 10 + (count[1] - '0'));
    std::vector<std::string_view> codes;
    for (size_t i = 0; i < n && at + 2 + 2 * i + 2 <= end; ++i)
        codes.push_back(text.substr(at + 2 + 2 * i, 2));
    return JoinCodes(codes);
}

AnswerSummary ReadOlderAnswer(std::string_view answer)
{
    AnswerSummary summary;
    if (answer.size() < 5 || !IsStatus(answer[4]))
        return summary;
    summary.headerStatus = std::string(1, answer[4]);
    if (answer.substr(2, 2) == "11") {
        summary.statuses.push_back(summary.headerStatus);
        summary.codes.push_back(OlderCodes(answer, 5, std::min(answer.size(), OlderReversalMessageAt)));
        summary.readable = true;
        return summary;
    }
    int count = CountDigit(answer.size() > 3 ? answer[3] : '1');
    for (int k = 0; k < count; ++k) {
        size_t block = OlderBlocksAt + OlderBlockSize * static_cast<size_t>(k);
        if (answer.size() < block + 2 || answer[block] != kGs || !IsStatus(answer[block + 1]))
            return AnswerSummary{};
        summary.statuses.push_back(std::string(1, answer[block + 1]));
        size_t end = std::min(answer.size(), block + OlderBlockSize);
        summary.codes.push_back(OlderCodes(answer, block + 2, end));
    }
    summary.readable = true;
    return summary;
}

} // namespace

ClaimRouting ReadClaimRouting(std::string_view claim)
{
    std::string_view body = WithoutRoutingPrefix(claim);
    ClaimRouting routing;
    routing.bin = Clean(Slice(body, BinAt, BinWidth));
    std::string_view version = Slice(body, VersionAt, 2);
    routing.version = Clean(version);
    std::string_view code = Slice(body, CodeAt, 2);
    routing.transactionCode = Clean(code);
    if (!SegmentLayout(version)) {
        // The older layout counts its transactions in the code's second digit.
        if (code.size() == 2)
            routing.transactionCount = code == "11" ? 1 : CountDigit(code[1]);
        return routing;
    }
    routing.pcn = Clean(Slice(body, PcnAt, PcnWidth));
    if (body.size() > CountAt)
        routing.transactionCount = CountDigit(body[CountAt]);
    routing.provider = Clean(Slice(body, ProviderAt, ProviderWidth));
    routing.serviceDate = Clean(Slice(body, DateAt, DateWidth));
    if (body.size() > TransactionsAt) {
        for (std::string_view part : Transactions(body, TransactionsAt)) {
            std::vector<std::string_view> d2 = FieldValues(part, "D2");
            routing.rx.push_back(d2.empty() ? std::string() : Clean(d2.front()));
        }
    }
    return routing;
}

AnswerSummary ReadAnswer(std::string_view answer)
{
    if (SegmentLayout(Slice(answer, 0, 2)))
        return ReadSegmentAnswer(answer);
    return ReadOlderAnswer(answer);
}
