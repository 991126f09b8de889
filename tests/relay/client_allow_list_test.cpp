/*
 * Tests ClientAllowList, which is parsed from addresses and prefixes separated by commas or
 * whitespace. The list is asked whether a peer may connect, whether it lets anyone in, and which
 * listener families its entries can reach. Peers are given as in6_addr, the way the relay hands
 * them over, with IPv4 peers in IPv4-mapped form. Parse failures must name the bad entry, and
 * IsLoopbackHost is checked on host texts.
 */
#include "relay/client_allow_list.h"

#include "relay/socket_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// A peer address as the relay hands it over: IPv6, or IPv4 IPv4-mapped.
in6_addr Peer(const char* text)
{
    in6_addr address{};
    if (inet_pton(AF_INET6, text, &address) == 1)
        return address;
    in_addr v4{};
    inet_pton(AF_INET, text, &v4);
    return MappedIPv4(v4);
}

} // namespace

TEST(ClientAllowListTest, AddressesAndPrefixesOfBothFamilies)
{
    struct Case {
        const char* list;
        const char* peer;
        bool allowed;
    };
    const Case cases[] = {
        {"", "203.0.113.9", true},
        {"  , ", "203.0.113.9", true},
        {"127.0.0.2", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.3", false},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.1.2.3/0", "203.0.113.9", true},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"127.0.0.2,127.0.0.3", "127.0.0.3", true},
        {"127.0.0.2\t 10.0.0.0/8", "10.200.0.1", true},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"::ffff:192.0.2.0/120", "192.0.2.77", true},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "2001:db8::2", false},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<ClientAllowList> list = ClientAllowList::Parse(c.list, &error);
        ASSERT_TRUE(list) << c.list << ": " << error;
        EXPECT_EQ(list->Allows(Peer(c.peer)), c.allowed) << "'" << c.list << "' and " << c.peer;
    }
    EXPECT_FALSE(ClientAllowList::Parse("fd00::/8")->Allows(Peer("127.0.0.1")));
    EXPECT_TRUE(ClientAllowList::Parse("")->AllowsAnyone());
    EXPECT_FALSE(ClientAllowList::Parse("::1")->AllowsAnyone());
    EXPECT_TRUE(ClientAllowList::Parse("::1")->Allows(Peer("::1")));
}

// Whether a listener of one family could let anyone in.
TEST(ClientAllowListTest, AdmitsTheFamiliesItsEntriesReach)
{
    struct Case {
        const char* list;
        bool ipv4;
        bool ipv6;
    };
    // IPv4 is reached by entries inside the mapped range ::ffff:0:0/96. ::ffff:0:0/95 also spans
    // ::fffe:0:0/96, which holds plain IPv6 addresses, so it reaches both families, as ::/0 does.
    const Case cases[] = {
        {"", true, true},
        {"127.0.0.1, 192.168.1.0/24", true, false},
        {"::1", false, true},
        {"fd00::/8 10.0.0.0/8", true, true},
        {"::ffff:192.0.2.0/120", true, false},
        {"::/0", true, true},
        {"::ffff:0:0/95", true, true},
    };
    for (const Case& c : cases) {
        std::optional<ClientAllowList> list = ClientAllowList::Parse(c.list);
        ASSERT_TRUE(list) << c.list;
        EXPECT_EQ(list->AdmitsFamily(AF_INET), c.ipv4) << "'" << c.list << "' IPv4";
        EXPECT_EQ(list->AdmitsFamily(AF_INET6), c.ipv6) << "'" << c.list << "' IPv6";
    }
}

TEST(ClientAllowListTest, AnEntryThatIsNoAddressIsNamed)
{
    // Every bad entry follows a good one, so the whole list must be rejected, not just the bad
    // entry. The bad entries include a length past 32, an empty or trailing-text length, /129, an
    // octet of 300, three octets, a negative length and a space after the slash.
    for (const char* bad : {"pharmacy-pc", "192.168.1.0/33", "192.168.1.0/", "10.0.0.1/8x", "fd00::/129",
                            "300.1.1.1", "192.168.1", "10.0.0.0/-1", "1.2.3.4/ 8"}) {
        std::string error;
        EXPECT_FALSE(ClientAllowList::Parse(std::string("127.0.0.1, ") + bad, &error)) << bad;
        EXPECT_NE(error.find("is neither an address nor an address prefix"), std::string::npos) << error;
    }
    std::string error;
    // The message quotes only the bad entry, not the good one before it.
    ClientAllowList::Parse("127.0.0.1 pharmacy-pc", &error);
    EXPECT_EQ(error, "'pharmacy-pc' is neither an address nor an address prefix (such as 192.168.1.0/24).");
}

TEST(ClientAllowListTest, LoopbackHostsAreKnown)
{
    for (const char* host : {"127.0.0.1", "127.0.0.2", "localhost", "::1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"192.0.2.10", "0.0.0.0", "fd00::1"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}
