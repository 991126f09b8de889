/*
 * Shared NCPDP helpers: version rules, routing prefixes, telling a request from a response, and
 * splitting text at the kFs, kGs and kRs separators. RulesOf gives Version5Rules to any version
 * starting with '5', a named table entry to D0 and F6, and OlderRules, whose segments flag is
 * false, to the rest. FieldValues and Transactions return views into the caller's text, so that
 * text must outlive them.
 */
#include "ncpdp/ncpdp.h"

#include "ncpdp/separators.h"

#include <cctype>

namespace ncpdp {

namespace {

constexpr VersionRules Version5Rules{true, 99, 7};
constexpr VersionRules OlderRules{false, 20, 0};

// The versions known by their full name.
struct NamedVersion {
    std::string_view version;
    VersionRules rules;
};

constexpr NamedVersion NamedVersions[] = {
    {"D0", {true, 5, 12}},
    // D.0's limits, until NCPDP's published F6 limits are confirmed.
    {"F6", {true, 5, 12}},
};

const NamedVersion* FindNamed(std::string_view version)
{
    for (const NamedVersion& named : NamedVersions) {
        if (named.version == version)
            return &named;
    }
    return nullptr;
}

bool IsVersion5(std::string_view version)
{
    // Only the first character counts: "5", "51" and "5X" all match, and an empty version does
    // not.
    return version.substr(0, 1) == "5";
}

// IsRequest compares the whole data, prefix included, with this text, ignoring case.
const std::string_view RecapText = "3280TADVPCS RECAP AVAILABILITY TEST SUCCESSFUL";

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is uppercased, so every prefix passed in must already be uppercase, as all
        // of them here are.
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view text, std::string_view other)
{
    return text.size() == other.size() && StartsWithNoCase(text, other);
}

} // namespace

bool IsHeaderStatus(char c)
{
    return c == 'A' || c == 'R';
}

const VersionRules& RulesOf(std::string_view version)
{
    // The '5' test runs before the named table, so the table never decides for such a version.
    if (IsVersion5(version))
        return Version5Rules;
    if (const NamedVersion* named = FindNamed(version))
        return named->rules;
    return OlderRules;
}

bool IsKnownVersion(std::string_view version)
{
    // A known version is exactly two characters. A first digit from 0 to 4 takes any second
    // character, so "32" and "D0" are known and "E1" is not.
    if (version.size() != 2)
        return false;
    bool olderRelease = version[0] >= '0' && version[0] <= '4';
    return olderRelease || IsVersion5(version) || FindNamed(version) != nullptr;
}

bool IsSeparator(char c)
{
    return c == kFs || c == kGs || c == kRs;
}

size_t RoutingPrefixLength(std::string_view data)
{
    // "hn." and "HN." both match, but "P." is compared exactly, so "p." counts as no prefix.
    if (StartsWithNoCase(data, "HN.") || StartsWithNoCase(data, "HS."))
        return 3;
    if (data.substr(0, 2) == "P.")
        return 2;
    return 0;
}

std::string_view WithoutRoutingPrefix(std::string_view data)
{
    return data.substr(RoutingPrefixLength(data));
}

bool IsRequest(std::string_view data)
{
    std::string_view rest = WithoutRoutingPrefix(data);
    size_t n = rest.size();
    size_t status = response::HeaderStatus.at;
    // A separator where a request still has its processor control number.
    if (n > status && (rest[status] == kFs || rest[status] == kGs))
        return false;
    // An older reversal's response: its code, then its status.
    if (n >= 5 && rest[0] != '5' && (rest.substr(2, 3) == "11A" || rest.substr(2, 3) == "11R"))
        return false;
    // A segment response: a status, then its first segment after the header.
    if (n > status && RulesOf(rest.substr(0, 2)).segments && IsHeaderStatus(rest[status])
        && (n <= response::HeaderSize || rest[response::HeaderSize] == kRs || rest[response::HeaderSize] == kGs))
        return false;
    return !EqualsNoCase(data, RecapText);
}

std::string_view Slice(std::string_view text, Span span)
{
    // A span starting past the end gives an empty view. One running past the end is clipped by
    // substr, so a short text gives a partial value.
    return span.at < text.size() ? text.substr(span.at, span.width) : std::string_view{};
}

std::vector<std::string_view> FieldValues(std::string_view text, std::string_view id)
{
    std::vector<std::string_view> values;
    // A match needs a separator followed by the two id characters. For example, kFs "D2123" kFs
    // "D245" yields "123" and "45".
    for (size_t p = 0; p + 2 < text.size(); ++p) {
        if (!IsSeparator(text[p]) || text.substr(p + 1, 2) != id)
            continue;
        size_t end = p + 3;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        values.push_back(text.substr(p + 3, end - p - 3));
        // Setting p to end - 1 lets the next pass start on the separator that ended this value, so
        // adjacent fields are not skipped.
        p = end - 1;
    }
    return values;
}

std::vector<size_t> TransactionStarts(std::string_view text, size_t from)
{
    std::vector<size_t> starts;
    // At most MaxTransactions starts are kept. Any later kGs is ignored, so the last part runs to
    // the end and takes in any further transactions.
    for (size_t i = from; i < text.size() && starts.size() < MaxTransactions; ++i) {
        if (text[i] == kGs)
            starts.push_back(i);
    }
    return starts;
}

std::vector<std::string_view> Transactions(std::string_view text, size_t from)
{
    std::vector<size_t> starts = TransactionStarts(text, from);
    std::vector<std::string_view> parts;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each part starts at its own kGs and runs up to the next one, or to the end of the text.
        size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        parts.push_back(text.substr(starts[k], end - starts[k]));
    }
    return parts;
}

} // namespace ncpdp
