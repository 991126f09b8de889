/*
 * Pulls the few values the journal keeps from a claim and from its answer. Every text passes
 * Clean, so control bytes and separators never reach a row. ReadClaimRouting strips any routing
 * prefix and reads header fields at the fixed spans of ncpdp::request. For segment versions it
 * also walks each transaction for its D2 value. ReadAnswer picks the segment reader or the older
 * fixed-layout reader by the answer's version. Either reader returns an empty summary with
 * readable false when a status it needs is missing or is not a capital letter.
 */
#include "journal/ncpdp_reader.h"

#include "base/control_chars.h"
#include "ncpdp/ncpdp.h"

#include <algorithm>
#include <cctype>

namespace {

using ncpdp::Slice;
namespace request = ncpdp::request;

// Printable ASCII only, outer blanks removed.
std::string Clean(std::string_view text)
{
    // Bytes outside 0x20 to 0x7E are dropped, not replaced, so a separator inside a value joins
    // its neighbours. An empty or all-blank input gives an empty string.
    std::string out;
    for (char c : text)
        if (c >= 0x20 && c <= 0x7E)
            out += c;
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

int CountDigit(char c)
{
    // A digit from '1' to '4' gives its value. Anything else, including '0', '5' or a blank,
    // counts as one transaction.
    return c >= '1' && c <= '4' ? c - '0' : 1;
}

std::string JoinCodes(const std::vector<std::string_view>& codes)
{
    std::string joined;
    for (std::string_view code : codes) {
        std::string clean = Clean(code);
        // Codes that clean to nothing are skipped, so the values "70", " " and "M4" join as "70
        // M4" with no doubled blank.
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
    // The cast keeps a negative char away from std::isupper, which takes only unsigned char values
    // or EOF.
    return std::isupper(static_cast<unsigned char>(c)) != 0;
}

AnswerSummary ReadSegmentAnswer(std::string_view answer)
{
    AnswerSummary summary;
    size_t statusAt = ncpdp::response::HeaderStatus.at;
    if (answer.size() <= statusAt || !IsStatus(answer[statusAt]))
        return summary;
    summary.headerStatus = std::string(1, answer[statusAt]);
    // A transaction whose AN is missing, empty or not a capital letter makes the whole answer
    // unreadable. Statuses already gathered are dropped with it.
    for (std::string_view part : ncpdp::Transactions(answer, statusAt + 1)) {
        std::vector<std::string_view> status = ncpdp::FieldValues(part, "AN");
        if (status.empty() || status.front().empty() || !IsStatus(status.front()[0]))
            return AnswerSummary{};
        summary.statuses.push_back(std::string(1, status.front()[0]));
        // One entry is pushed even when the transaction has no FB, so codes and statuses stay the
        // same length.
        summary.codes.push_back(JoinCodes(ncpdp::FieldValues(part, "FB")));
    }
    summary.readable = true;
    return summary;
}

// A count of two digits followed by that many two-character codes.
std::string OlderCodes(std::string_view text, size_t at, size_t end)
{
    std::string_view count = Slice(text, {at, 2});
    if (count.size() != 2 || !std::isdigit(static_cast<unsigned char>(count[0]))
        || !std::isdigit(static_cast<unsigned char>(count[1])))
        return {};
    // The count can be up to 99, but the loop takes only codes that end by end. With "0270M4" at
    // 0, an end of 6 gives "70 M4" and an end of 5 gives "70".
    size_t n = static_cast<size_t>((count[0] - '0') * 10 + (count[1] - '0'));
    std::vector<std::string_view> codes;
    for (size_t i = 0; i < n && at + 2 + 2 * i + 2 <= end; ++i)
        codes.push_back(text.substr(at + 2 + 2 * i, 2));
    return JoinCodes(codes);
}

AnswerSummary ReadOlderAnswer(std::string_view answer)
{
    AnswerSummary summary;
    size_t statusAt = ncpdp::older::HeaderStatusAt;
    if (answer.size() <= statusAt || !IsStatus(answer[statusAt]))
        return summary;
    summary.headerStatus = std::string(1, answer[statusAt]);
    // Code "11" at bytes 2 and 3 is the older reversal layout. It has one status, the header's
    // own, with its codes running from just after it up to ReversalMessageAt.
    if (answer.substr(2, 2) == "11") {
        summary.statuses.push_back(summary.headerStatus);
        summary.codes.push_back(OlderCodes(answer, statusAt + 1, std::min(answer.size(), ncpdp::older::ReversalMessageAt)));
        summary.readable = true;
        return summary;
    }
    // A short answer has no count byte and is read as one transaction.
    int count = CountDigit(answer.size() > 3 ? answer[3] : '1');
    for (int k = 0; k < count; ++k) {
        // The k-th block starts at BlocksAt plus k times BlockSize. It must begin with kGs and a
        // capital status, or the answer is unreadable.
        size_t block = ncpdp::older::BlocksAt + ncpdp::older::BlockSize * static_cast<size_t>(k);
        if (answer.size() < block + 2 || answer[block] != kGs || !IsStatus(answer[block + 1]))
            return AnswerSummary{};
        summary.statuses.push_back(std::string(1, answer[block + 1]));
        // The last block may be cut short, so the end is clipped to the answer's size.
        size_t end = std::min(answer.size(), block + ncpdp::older::BlockSize);
        summary.codes.push_back(OlderCodes(answer, block + 2, end));
    }
    summary.readable = true;
    return summary;
}

} // namespace

ClaimRouting ReadClaimRouting(std::string_view claim)
{
    std::string_view body = ncpdp::WithoutRoutingPrefix(claim);
    ClaimRouting routing;
    routing.bin = Clean(Slice(body, request::Bin));
    std::string_view version = Slice(body, request::Version);
    routing.version = Clean(version);
    std::string_view code = Slice(body, request::TransactionCode);
    routing.transactionCode = Clean(code);
    // In the older layout only BIN, version and code exist. pcn, provider, serviceDate and rx stay
    // empty.
    if (!ncpdp::RulesOf(version).segments) {
        // The older layout counts its transactions in the code's second digit.
        if (code.size() == 2)
            routing.transactionCount = code == "11" ? 1 : CountDigit(code[1]);
        return routing;
    }
    routing.pcn = Clean(Slice(body, request::ProcessorControlNumber));
    // A claim too short to hold the count byte keeps transactionCount at 0.
    if (body.size() > request::TransactionCount.at)
        routing.transactionCount = CountDigit(body[request::TransactionCount.at]);
    routing.provider = Clean(Slice(body, request::ProviderId));
    routing.serviceDate = Clean(Slice(body, request::DateOfService));
    if (body.size() > request::HeaderSize) {
        for (std::string_view part : ncpdp::Transactions(body, request::HeaderSize)) {
            std::vector<std::string_view> d2 = ncpdp::FieldValues(part, "D2");
            // A transaction without D2 still gets an entry, so rx[k] belongs to the k-th
            // transaction found.
            routing.rx.push_back(d2.empty() ? std::string() : Clean(d2.front()));
        }
    }
    return routing;
}

AnswerSummary ReadAnswer(std::string_view answer)
{
    if (ncpdp::RulesOf(Slice(answer, ncpdp::response::Version)).segments)
        return ReadSegmentAnswer(answer);
    return ReadOlderAnswer(answer);
}
