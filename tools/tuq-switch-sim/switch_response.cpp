/*
 * Builds the switch's paid and rejected answer texts out of the claim's own bytes. Both public
 * builders format a status string and pass it to BuildResponse. BuildResponse strips a routing
 * prefix, echoes header fields from fixed offsets and writes one status segment per transaction.
 * Where the claim's transaction holds them, it adds a claim segment echoing the EM and D2 fields
 * found between consecutive GS bytes. Nothing is kept between calls.
 */
#include "switch_response.h"

#include "base/control_chars.h"
#include "base/format_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Transactions are searched for only from this offset, so a GS byte inside the request header
// never starts one.
constexpr size_t requestHeaderSize = 56;
constexpr size_t maxTransactions = 4;

bool IsSeparator(char c)
{
    return c == kFs || c == kGs || c == kRs;
}

std::string SkipRoutingPrefix(const std::string& claim)
{
    // Only the claim's bytes are upper-cased before comparing, so "hs.X" loses its prefix just as
    // "HS.X" does; the prefixes passed in must be upper case.
    auto startsWith = [&](const char* prefix, size_t n) {
        if (claim.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(claim[i])) != prefix[i])
                return false;
        return true;
    };
    if (startsWith("HN.", 3) || startsWith("HS.", 3))
        return claim.substr(3);
    if (startsWith("P.", 2))
        return claim.substr(2);
    return claim;
}

// Bytes [offset, offset + width) of the body, padded with spaces.
std::string HeaderField(const std::string& body, size_t offset, size_t width)
{
    // An offset at or past the end gives all spaces; a 30-byte body asked for (21, 25) gives its
    // last 9 bytes and 16 spaces.
    std::string field = offset < body.size() ? body.substr(offset, width) : std::string();
    field.resize(width, ' ');
    return field;
}

size_t TransactionCount(const std::string& body)
{
    // Byte 20 of the body holds the count; a body of 20 bytes or fewer, or any byte outside
    // '1'..'4', counts as one transaction.
    char c = body.size() > 20 ? body[20] : '1';
    return (c >= '1' && c <= '4') ? static_cast<size_t>(c - '0') : 1;
}

// Start offsets (the GS byte) of the transactions after the request header.
std::vector<size_t> TransactionStarts(const std::string& body)
{
    std::vector<size_t> starts;
    for (size_t i = requestHeaderSize; i < body.size() && starts.size() < maxTransactions; ++i)
        if (body[i] == kGs)
            starts.push_back(i);
    return starts;
}

// A field is a separator followed by its two-character id; its text (id
// included) runs to the next separator. Empty when not found in [from, to).
std::string FindField(const std::string& body, size_t from, size_t to, const char* id)
{
    // The bound i + 2 < to keeps both id bytes inside the range, so a separator in the last two
    // bytes is never taken as a field.
    for (size_t i = from; i + 2 < to; ++i) {
        if (!IsSeparator(body[i]) || body[i + 1] != id[0] || body[i + 2] != id[1])
            continue;
        size_t end = i + 1;
        while (end < to && !IsSeparator(body[end]))
            ++end;
        // The returned text starts at the id and excludes both separators, e.g. FS "EM1" FS gives
        // "EM1".
        return body.substr(i + 1, end - i - 1);
    }
    return {};
}

std::string ClaimSegment(const std::string& body, size_t from, size_t to)
{
    std::string em = FindField(body, from, to, "EM");
    std::string d2 = FindField(body, from, to, "D2");
    // A transaction missing either field gets no claim segment at all, rather than a partial one.
    if (em.empty() || d2.empty())
        return {};
    return std::string{kRs, kFs} + "AM22" + kFs + em + kFs + d2;
}

// The header and message segment, then per transaction the response status
// (the fields after "AM21") and the echo of its prescription.
std::string BuildResponse(const std::string& claim, const std::string& message, const std::string& status)
{
    const std::string body = SkipRoutingPrefix(claim);
    const size_t count = TransactionCount(body);

    // The header is 2 + 2 + 1 + 1 + 25 = 31 bytes; the count digit is the parsed count, so a claim
    // with 'X' at byte 20 is answered with '1'.
    std::string response = HeaderField(body, 6, 2) + HeaderField(body, 8, 2)
        + static_cast<char>('0' + count) + 'A' + HeaderField(body, 21, 25);
    response += std::string{kRs, kFs} + "AM20" + kFs + "F4" + message;

    const std::vector<size_t> starts = TransactionStarts(body);
    // The header count, not the number of GS bytes found, sets how many status segments follow;
    // transactions without a found start get a status but no echo.
    for (size_t k = 0; k < count; ++k) {
        response += std::string{kGs, kRs, kFs} + "AM21" + kFs + status;
        if (k < starts.size()) {
            // A transaction runs up to the next transaction's GS byte, or to the end of the body
            // for the last one.
            size_t end = k + 1 < starts.size() ? starts[k + 1] : body.size();
            response += ClaimSegment(body, starts[k], end);
        }
    }
    return response;
}

}  // namespace

std::string BuildPaidResponse(const std::string& claim, unsigned authorization)
{
    // The authorization is zero-padded to ten digits, so 42 becomes "F30000000042".
    const std::string status = "ANP" + std::string(1, kFs) + "F3" + FormatText("%010u", authorization);
    return BuildResponse(claim, "CLAIM PAID", status);
}

std::string BuildRejectedResponse(const std::string& claim, const std::string& rejectCodes)
{
    // FA holds the number of two-character codes, so "7075" gives FA2 followed by FB70 and FB75.
    std::string status = "ANR" + std::string(1, kFs) + "FA" + std::to_string(rejectCodes.size() / 2);
    for (size_t i = 0; i < rejectCodes.size(); i += 2)
        status += kFs + std::string("FB") + rejectCodes.substr(i, 2);
    return BuildResponse(claim, "CLAIM REJECTED", status);
}
