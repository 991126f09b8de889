/*
 * Parses the relay's client allow list into address prefixes held in IPv6 form and checks peers
 * against them. Parse splits the text, and ParseEntry turns each piece into a network and a prefix
 * length. Allows and AdmitsFamily then compare through SamePrefix. An empty list admits everyone
 * and every family.
 */
#include "relay/client_allow_list.h"

#include "relay/socket_util.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// ::ffff:0:0/96, where IPv4 addresses are held.
constexpr int kMappedPrefixLength = 96;

// Compares whole bytes first, then the top bits of the partial byte. For example, 20 bits compares
// two bytes, then byte 2 under mask 0xF0. At 128 bits it returns before indexing past the address.
bool SamePrefix(const in6_addr& a, const in6_addr& b, int bits)
{
    int whole = bits / 8;
    if (std::memcmp(a.s6_addr, b.s6_addr, static_cast<size_t>(whole)) != 0)
        return false;
    int rest = bits % 8;
    if (rest == 0)
        return true;
    auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.s6_addr[whole] & mask) == (b.s6_addr[whole] & mask);
}

std::vector<std::string> SplitEntries(const std::string& text)
{
    std::vector<std::string> entries;
    std::string current;
    for (char c : text) {
        // Runs of separators give no empty entries, and text made only of separators gives none at
        // all.
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty())
                entries.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        entries.push_back(current);
    return entries;
}

} // namespace

std::optional<ClientAllowList::Entry> ClientAllowList::ParseEntry(const std::string& text)
{
    std::string address = text;
    std::optional<int> length;
    if (size_t slash = text.find('/'); slash != std::string::npos) {
        address = text.substr(0, slash);
        const char* first = text.data() + slash + 1;
        const char* last = text.data() + text.size();
        int value = -1;
        auto [end, error] = std::from_chars(first, last, value);
        // The length must be digits to the end, so "/" and "/24x" are refused. A minus sign passes
        // from_chars and is refused by the range checks below.
        if (first == last || error != std::errc() || end != last)
            return std::nullopt;
        length = value;
    }
    Entry entry;
    in_addr v4{};
    if (IsDottedQuad(address.c_str()) && inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        if (length && (*length < 0 || *length > 32))
            return std::nullopt;
        entry.network = MappedIPv4(v4);
        entry.prefixLength = kMappedPrefixLength + length.value_or(32);
        return entry;
    }
    if (inet_pton(AF_INET6, address.c_str(), &entry.network) != 1)
        return std::nullopt;
    if (length && (*length < 0 || *length > 128))
        return std::nullopt;
    entry.prefixLength = length.value_or(128);
    return entry;
}

std::optional<ClientAllowList> ClientAllowList::Parse(const std::string& text, std::string* error)
{
    ClientAllowList list;
    for (const std::string& item : SplitEntries(text)) {
        std::optional<Entry> entry = ParseEntry(item);
        if (!entry) {
            if (error)
                *error = "'" + item + "' is neither an address nor an address prefix (such as 192.168.1.0/24).";
            return std::nullopt;
        }
        list.entries_.push_back(*entry);
    }
    return list;
}

bool ClientAllowList::Allows(const in6_addr& peer) const
{
    if (entries_.empty())
        return true;
    for (const Entry& entry : entries_)
        if (SamePrefix(peer, entry.network, entry.prefixLength))
            return true;
    return false;
}

bool ClientAllowList::AdmitsFamily(int family) const
{
    if (entries_.empty())
        return true;
    const in6_addr mappedPrefix = MappedIPv4(in_addr{});
    for (const Entry& entry : entries_) {
        bool withinIPv4 = entry.prefixLength >= kMappedPrefixLength &&
                          SamePrefix(entry.network, mappedPrefix, kMappedPrefixLength);
        bool reachesIPv4 = SamePrefix(entry.network, mappedPrefix, std::min(entry.prefixLength, kMappedPrefixLength));
        if (family == AF_INET ? reachesIPv4 : !withinIPv4)
            return true;
    }
    return false;
}

bool IsLoopbackHost(const std::string& host)
{
    SocketAddress address;
    if (ResolveSocketAddress(host.c_str(), 0, &address) != 0)
        return false;
    in6_addr resolved = address.Mapped();
    // Byte 12 of the mapped form is the first IPv4 octet, so any 127.x.x.x counts. A name that
    // does not resolve is not loopback.
    if (address.IsIPv4())
        return resolved.s6_addr[12] == 127;
    return IN6_IS_ADDR_LOOPBACK(&resolved);
}
