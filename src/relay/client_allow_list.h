#pragma once
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

// The computers that may send claims to the relay: IPv4 and IPv6 addresses
// and CIDR prefixes. IPv4 is held in its IPv4-mapped IPv6 form, so one
// comparison serves both families.
class ClientAllowList {
public:
    // Entries separated by commas or blanks; empty text allows anyone.
    // Nothing, with the first entry that is neither an address nor a prefix
    // named in error.
    static std::optional<ClientAllowList> Parse(const std::string& text, std::string* error = nullptr);

    bool AllowsAnyone() const { return entries_.empty(); }
    // peer in its IPv6 form, an IPv4 address IPv4-mapped (SocketAddress::Mapped).
    bool Allows(const in6_addr& peer) const;
    // True when some address of the family (AF_INET, AF_INET6) is let in.
    bool AdmitsFamily(int family) const;

private:
    struct Entry {
        in6_addr network{};
        int prefixLength = 128;
    };
    static std::optional<Entry> ParseEntry(const std::string& text);

    std::vector<Entry> entries_;
};

// True for 127.0.0.0/8, ::1 and their names as the relay would resolve them
// ("localhost"); the address the relay listens on is judged by it.
bool IsLoopbackHost(const std::string& host);
