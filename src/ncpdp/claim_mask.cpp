#include "ncpdp/claim_mask.h"

#include "ncpdp/ncpdp.h"
#include "ncpdp/separators.h"

#include <algorithm>
#include <cctype>

namespace ncpdp {

namespace {

// The fields whose values name no one: kept in Masked. Everything else a
// claim or response carries (patient, cardholder, group, prescriber, drug,
// prices, messages, authorizations) is masked.
constexpr std::string_view NoPersonFields[] = {
    "AM",  // 111-AM segment identification
    "AN",  // 112-AN transaction response status
    "FA",  // 510-FA reject count
    "FB",  // 511-FB reject code
    "4F",  // 546-4F reject field occurrence indicator
    "4C",  // 337-4C coordination of benefits/other payments count
    "HB",  // 341-HB other payer amount paid count
    "NX",  // 354-NX submission clarification code count
    "7E",  // 473-7E DUR/PPS code counter
    "H7",  // 478-H7 other amount claimed submitted count
    "UF",  // 130-UF additional message information count
    "J6",  // 567-J6 DUR/PPS response code counter
};

// A header field shown in Routing.
struct NamedSpan {
    std::string_view name;
    Span span;
};

constexpr NamedSpan RequestRouting[] = {
    {"BIN", request::Bin},
    {"Version", request::Version},
    {"Code", request::TransactionCode},
    {"PCN", request::ProcessorControlNumber},
    {"Count", request::TransactionCount},
    {"Provider", request::ProviderId},
    {"Date", request::DateOfService},
};

constexpr NamedSpan ResponseRouting[] = {
    {"Version", response::Version},
    {"Code", response::TransactionCode},
    {"Count", response::TransactionCount},
    {"Status", response::HeaderStatus},
};

// Only whole headers of the segment versions are taken for a claim or a
// response: a serial line's chunk that starts inside a claim, or an older
// fixed layout whose values have no field ids, is masked whole.
enum class Kind { Other, Request, Response };

bool AllOf(std::string_view text, int (*test)(int))
{
    return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

bool IsCount(std::string_view text)
{
    return text.size() == 1 && text[0] >= '1' && text[0] <= '0' + static_cast<int>(MaxTransactions);
}

// The header is whole, without separators, and followed by a segment, a
// transaction or nothing.
bool HeaderFits(std::string_view rest, size_t headerSize)
{
    if (rest.size() < headerSize)
        return false;
    std::string_view header = rest.substr(0, headerSize);
    if (std::any_of(header.begin(), header.end(), IsSeparator))
        return false;
    return rest.size() == headerSize || rest[headerSize] == kRs || rest[headerSize] == kGs;
}

bool IsRequestHeader(std::string_view rest)
{
    return HeaderFits(rest, request::HeaderSize) && AllOf(Slice(rest, request::Bin), isdigit)
           && RulesOf(Slice(rest, request::Version)).segments
           && AllOf(Slice(rest, request::TransactionCode), isalnum)
           && IsCount(Slice(rest, request::TransactionCount));
}

bool IsResponseHeader(std::string_view rest)
{
    return HeaderFits(rest, response::HeaderSize) && RulesOf(Slice(rest, response::Version)).segments
           && AllOf(Slice(rest, response::TransactionCode), isalnum)
           && IsCount(Slice(rest, response::TransactionCount)) && IsHeaderStatus(Slice(rest, response::HeaderStatus)[0]);
}

Kind KindOf(std::string_view rest)
{
    if (IsRequestHeader(rest))
        return Kind::Request;
    return IsResponseHeader(rest) ? Kind::Response : Kind::Other;
}

std::string TrimmedRight(std::string_view text)
{
    size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1));
}

std::string LengthText(size_t length)
{
    return "[" + std::to_string(length) + (length == 1 ? " byte" : " bytes");
}

template <size_t N>
std::string Routing(std::string_view rest, size_t length, const NamedSpan (&spans)[N])
{
    std::string text = LengthText(length) + ":";
    for (const NamedSpan& field : spans) {
        std::string value = TrimmedRight(Slice(rest, field.span));
        if (!value.empty())
            text += " " + std::string(field.name) + "=" + value;
    }
    return text + "]";
}

// Neither letters nor digits at the start (an STX), then only the length.
std::string LengthOnly(std::string_view bytes)
{
    auto letterOrDigit = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    size_t lead = static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), letterOrDigit) - bytes.begin());
    return std::string(bytes.substr(0, lead)) + LengthText(bytes.size()) + "]";
}

bool NamesNoOne(std::string_view id)
{
    return std::find(std::begin(NoPersonFields), std::end(NoPersonFields), id) != std::end(NoPersonFields);
}

// A field's two-character id, then its value.
std::string MaskedField(std::string_view field)
{
    std::string_view id = field.substr(0, 2);
    std::string_view value = field.substr(id.size());
    return std::string(id) + (NamesNoOne(id) ? std::string(value) : std::string(value.size(), '*'));
}

// Separators and field ids kept; bytes that follow no field separator have
// no id to go by.
std::string MaskedFields(std::string_view text)
{
    std::string masked;
    bool afterField = false;
    size_t at = 0;
    while (at < text.size()) {
        if (IsSeparator(text[at])) {
            afterField = text[at] == kFs;
            masked += text[at++];
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::string_view piece = text.substr(at, end - at);
        masked += afterField ? MaskedField(piece) : std::string(piece.size(), '*');
        at = end;
    }
    return masked;
}

// The header as it is, then the fields masked.
std::string Masked(std::string_view rest, size_t headerSize)
{
    return std::string(rest.substr(0, headerSize)) + MaskedFields(rest.substr(headerSize));
}

} // namespace

ClaimDetail ClaimDetailOf(int number)
{
    switch (number) {
    case 0: return ClaimDetail::Routing;
    case 2: return ClaimDetail::Whole;
    default: return ClaimDetail::Masked;
    }
}

std::string ClaimForLog(std::string_view bytes, ClaimDetail detail)
{
    if (detail == ClaimDetail::Whole)
        return std::string(bytes);
    std::string_view prefix = bytes.substr(0, RoutingPrefixLength(bytes));
    std::string_view rest = bytes.substr(prefix.size());
    Kind kind = KindOf(rest);
    if (kind == Kind::Other)
        return LengthOnly(bytes);
    if (detail == ClaimDetail::Routing)
        return kind == Kind::Request ? Routing(rest, bytes.size(), RequestRouting)
                                     : Routing(rest, bytes.size(), ResponseRouting);
    size_t headerSize = kind == Kind::Request ? request::HeaderSize : response::HeaderSize;
    return std::string(prefix) + Masked(rest, headerSize);
}

} // namespace ncpdp
