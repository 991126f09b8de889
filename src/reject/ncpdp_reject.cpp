#include "reject/ncpdp_reject.h"

#include "base/control_chars.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "base/net_log.h"
#include "ncpdp/ncpdp.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <vector>

namespace {

namespace request = ncpdp::request;
using Layout = ncpdp::VersionRules;

// What the builder knows about the bytes it was given.
struct Claim {
    bool absent = false;
    std::string_view data;  // everything, routing prefix included
    std::string_view body;  // request header and transactions; empty unless a request
    Layout layout = ncpdp::RulesOf("");  // the older layout, until a version is read
};

// The response header as it is being filled in, and the defects found.
struct Header {
    std::string bytes = std::string(ncpdp::response::HeaderSize, ' ');
    std::string code;                      // the first defect's reject code, empty when none
    int transactions = 1;
    bool countFixed = false;               // set to 1 by a header too short to carry one
    std::vector<size_t> transactionStarts; // body positions of the GS bytes
};

// Once per version and process: a pharmacy system that sends a version we do
// not know sends it with every claim. Its bytes are the claim's, so shown
// escaped.
void LogUnknownVersionOnce(std::string_view version)
{
    static std::mutex lock;
    static std::set<std::string> logged;
    if (ncpdp::IsKnownVersion(version))
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged.insert(std::string(version)).second)
            return;
    }
    std::string shown = PrintableText(std::string(version));
    mxLog("createNcpdpRejectResponse() Alert: Unknown version/release(%s), answered in the older fixed "
          "layout; logged once per version.",
          shown.c_str());
}

Claim ReadClaim(const char* claimData, int length)
{
    Claim claim;
    if (!claimData) {
        claim.absent = true;
        return claim;
    }
    claim.data = std::string_view(claimData, static_cast<size_t>(std::max(length, 0)));
    std::string_view rest = ncpdp::WithoutRoutingPrefix(claim.data);
    bool isRequest = ncpdp::IsRequest(claim.data);
    // A request names its version after its BIN, a response at its start.
    ncpdp::Span version = isRequest ? request::Version : ncpdp::response::Version;
    if (rest.size() > version.at)
        claim.layout = ncpdp::RulesOf(ncpdp::Slice(rest, version));
    if (isRequest && rest.size() >= request::Bin.end())
        claim.body = rest;
    if (isRequest && rest.size() >= request::Version.end())
        LogUnknownVersionOnce(ncpdp::Slice(rest, request::Version));
    return claim;
}

void LogDefect(const std::string& what, const Claim& claim)
{
    std::string shown = PrintableClaimText(claim.data);
    mxLog("createNcpdpRejectResponse() Error: M/I %s. ClaimData(%.*s)", what.c_str(),
          static_cast<int>(shown.size()), shown.data());
}

// Only the first defect is coded and logged.
void SetDefect(Header& header, const char* code, const std::string& what, const Claim& claim)
{
    if (!header.code.empty())
        return;
    header.code = code;
    LogDefect(what, claim);
}

void FixCountToOne(Header& header)
{
    header.transactions = 1;
    header.countFixed = true;
}

// A header too short to carry its version: which field it lacks.
void SetShortHeaderDefect(const Claim& claim, Header& header)
{
    if (claim.absent) {
        header.code = "01";
        mxLog("createNcpdpRejectResponse() Error: claimData is NULL");
    } else if (claim.body.size() < request::Bin.end()) {
        SetDefect(header, "01", "bin number", claim);
    } else {
        SetDefect(header, "02", "version/release number", claim);
    }
}

// Version/release and transaction code, the part both layouts share. A field
// cut short is echoed as far as it goes.
void CheckCommonHeader(const Claim& claim, Header& header)
{
    std::string_view body = claim.body;
    std::string_view version = ncpdp::Slice(body, request::Version);
    header.bytes.replace(ncpdp::response::Version.at, version.size(), version);
    if (body.size() < request::Version.end()) {
        SetShortHeaderDefect(claim, header);
        FixCountToOne(header);
        return;
    }
    std::string_view code = ncpdp::Slice(body, request::TransactionCode);
    header.bytes.replace(ncpdp::response::TransactionCode.at, code.size(), code);
    if (code.size() < request::TransactionCode.width)
        SetDefect(header, "03", "transaction code", claim);
    else if (!claim.layout.segments && code[0] == '1' && code[1] != '1')
        SetDefect(header, "03", "(reversal) transaction code", claim);
}

void ReadTransactionCount(char count, const Claim& claim, Header& header)
{
    if (count == '1' || count == ' ') {
        header.transactions = 1;
    } else if (count >= '2' && count <= '4') {
        header.transactions = count - '0';
    } else {
        LogDefect(FormatText("(Invalid) transaction count(%c)", count), claim);
        if (header.code.empty())
            header.code = "A9";
        header.transactions = 1;
    }
}

// The rest of the header of a claim answered in segments.
void CheckSegmentsHeader(const Claim& claim, Header& header)
{
    std::string_view body = claim.body;
    size_t n = body.size();
    if (n < request::ProcessorControlNumber.end())
        SetDefect(header, "04", "processor control number", claim);
    if (n > request::TransactionCount.at) {
        char count = body[request::TransactionCount.at];
        header.bytes[ncpdp::response::TransactionCount.at] = count;
        ReadTransactionCount(count, claim, header);
        header.transactionStarts = ncpdp::TransactionStarts(body, request::HeaderSize);
    } else {
        SetDefect(header, "A9", "(Missing) transaction count", claim);
        header.transactions = 1;
    }
    if (n < request::ProviderIdQualifier.end())
        SetDefect(header, "B2", "service provider id qualifier", claim);
    if (n < request::ProviderId.end())
        SetDefect(header, "05", "service provider id", claim);
    if (n < request::DateOfService.end())
        SetDefect(header, "15", "date of service", claim);
    if (n < request::HeaderSize)
        SetDefect(header, "AK", "software vendor/certification id", claim);
    header.bytes[ncpdp::response::HeaderStatus.at] = header.code.empty() ? 'A' : 'R';
    // The qualifier, provider id and date of service, as far as they go.
    std::string_view provider = ncpdp::Slice(body, {request::ProviderIdQualifier.at, ncpdp::response::ProviderAndDate.width});
    header.bytes.replace(ncpdp::response::ProviderAndDate.at, provider.size(), provider);
}

void ReadOlderTransactionCount(const Claim& claim, Header& header)
{
    if (header.countFixed)
        return;
    char digit = header.bytes[3];
    if (digit >= '1' && digit <= '4') {
        header.transactions = digit - '0';
        return;
    }
    header.transactions = 1;
    if (!header.code.empty())
        return;
    header.code = "03";
    std::string shown = PrintableClaimText(claim.data);
    mxLog("createNcpdpRejectResponse() Error: M/I transaction code(%.2s).ClaimData(%.*s), Using Claims=1.",
          header.bytes.c_str() + 2, static_cast<int>(shown.size()), shown.data());
}

// The header code goes first unless the caller already asked for it; a full
// list gives up its last code to make room.
std::string FinalCodes(const std::string& callerCodes, const std::string& headerCode, int maxCodes)
{
    if (headerCode.empty())
        return callerCodes;
    if (static_cast<int>(callerCodes.size() / 2) == maxCodes)
        return headerCode + callerCodes.substr(0, callerCodes.size() - 2);
    for (size_t i = 0; i < callerCodes.size(); i += 2) {
        if (callerCodes.compare(i, 2, headerCode) == 0)
            return callerCodes;
    }
    return headerCode + callerCodes;
}

// The field id and value of the first field with that id in text, or empty.
std::string FirstField(std::string_view text, std::string_view id)
{
    std::vector<std::string_view> values = ncpdp::FieldValues(text, id);
    return values.empty() ? std::string() : std::string(id) + std::string(values.front());
}

// Echoes the prescription reference of transaction k, when it can be found.
std::string ClaimSegment(const Claim& claim, const Header& header, int k)
{
    std::string_view body = claim.body;
    const auto& starts = header.transactionStarts;
    if (body.size() <= request::HeaderSize || ncpdp::Slice(body, request::TransactionCode) == "E1"
        || static_cast<size_t>(k) >= starts.size())
        return {};
    size_t end = body.size();
    if (k + 1 < header.transactions) {
        if (static_cast<size_t>(k + 1) >= starts.size())
            return {};
        end = starts[k + 1];
    }
    std::string_view transaction = body.substr(starts[k], end - starts[k]);
    std::string em = FirstField(transaction, "EM");
    std::string d2 = FirstField(transaction, "D2");
    if (em.empty() || d2.empty())
        return {};
    std::string segment = {kRs, kFs};
    segment += "AM22";
    segment += kFs;
    segment += em.substr(0, 3);
    segment += kFs;
    segment += d2.substr(0, 2 + claim.layout.prescriptionDigits);
    return segment;
}

std::string BuildSegments(const Claim& claim, const Header& header, const std::string& codes,
                          std::string_view message)
{
    std::string out = header.bytes;
    out += {kRs, kFs};
    out += "AM20";
    out += kFs;
    out += "F4";
    out += message.substr(0, 200);
    for (int k = 0; k < header.transactions; ++k) {
        out += {kGs, kRs, kFs};
        out += "AM21";
        out += kFs;
        out += "ANR";
        out += kFs;
        out += "FA" + std::to_string(codes.size() / 2);
        for (size_t i = 0; i < codes.size(); i += 2) {
            out += kFs;
            out += "FB";
            out += codes.substr(i, 2);
        }
        out += ClaimSegment(claim, header, k);
    }
    return out;
}

std::string CountAndCodes(const std::string& codes)
{
    return FormatText("%.2d%s", static_cast<int>(codes.size() / 2), codes.c_str());
}

// Codes would run into the message at position 27, so only the ten that fit
// before it are sent.
std::string BuildOlderReversal(const Header& header, const std::string& codes, std::string_view message)
{
    constexpr size_t MessageAt = 27;
    constexpr size_t CodesThatFit = (MessageAt - 7) / 2;
    std::string out(100, ' ');
    out.replace(0, 4, header.bytes.substr(0, 4));
    out[4] = 'R';
    std::string list = CountAndCodes(codes.substr(0, 2 * CodesThatFit));
    out.replace(5, list.size(), list);
    std::string_view text = message.substr(0, 73);
    out.replace(MessageAt, text.size(), text);
    return out;
}

std::string BuildOlderClaim(const Header& header, const std::string& codes, std::string_view message)
{
    constexpr size_t BlockSize = 424;
    std::string out(16 + BlockSize * header.transactions, ' ');
    out.replace(0, 4, header.bytes.substr(0, 4));
    out[4] = header.code.empty() ? 'A' : 'R';
    out[5] = kFs;
    out.replace(6, 2, "FO");
    std::string list = CountAndCodes(codes);
    std::string_view text = message.substr(0, 42);
    for (int k = 0; k < header.transactions; ++k) {
        size_t block = 16 + BlockSize * k;
        out[block] = kGs;
        out[block + 1] = 'R';
        out.replace(block + 2, list.size(), list);
        out.replace(block + 44, text.size(), text);
        out[block + 86] = kFs;
        out.replace(block + 87, 2, "FP");
        out[block + 249] = kFs;
        out.replace(block + 250, 2, "FQ");
    }
    return out;
}

bool ArgumentsValid(const char* codes, const char* message)
{
    if (!message || !*message) {
        mxLog("createNcpdpRejectResponse() Error: message is NULL");
        return false;
    }
    if (!codes || !*codes) {
        mxLog("createNcpdpRejectResponse() Error: codes is NULL or empty string");
        return false;
    }
    if (std::strlen(codes) % 2 != 0) {
        mxLog("createNcpdpRejectResponse() Error: Specify codes in pairs of 2 characters");
        return false;
    }
    return true;
}

std::string LimitCodes(const std::string& codes, int maxCodes)
{
    int count = static_cast<int>(codes.size() / 2);
    if (count <= maxCodes)
        return codes;
    mxLog("createNcpdpRejectResponse() Alert: Too many (%d) error codes specified.  (Max allows is %d.)",
          count, maxCodes);
    return codes.substr(0, 2 * static_cast<size_t>(maxCodes));
}

std::string BuildResponse(const char* claimData, int length, const char* codes, const char* message)
{
    Claim claim = ReadClaim(claimData, length);
    int maxCodes = claim.layout.maxRejectCodes;
    std::string callerCodes = LimitCodes(codes, maxCodes);

    Header header;
    CheckCommonHeader(claim, header);
    if (claim.layout.segments)
        CheckSegmentsHeader(claim, header);
    else
        ReadOlderTransactionCount(claim, header);
    std::string finalCodes = FinalCodes(callerCodes, header.code, maxCodes);

    if (claim.layout.segments)
        return BuildSegments(claim, header, finalCodes, message);
    if (header.bytes.compare(2, 2, "11") == 0)
        return BuildOlderReversal(header, finalCodes, message);
    return BuildOlderClaim(header, finalCodes, message);
}

} // namespace

int createNcpdpRejectResponse(const char* claimData, int length, const char* codes,
                              const char* message, std::string& out)
{
    out.clear();
    if (!ArgumentsValid(codes, message))
        return RejectBadArguments;
    try {
        out = BuildResponse(claimData, length, codes, message);
    } catch (const std::bad_alloc&) {
        out.clear();
        return RejectOutOfMemory;
    }
    return RejectResponseBuilt;
}
