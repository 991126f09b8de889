#include "relay/client_allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

sockaddr_in V4(const char* text)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

in6_addr V6(const char* text)
{
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return address;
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
        in6_addr v6{};
        bool allowed = inet_pton(AF_INET6, c.peer, &v6) == 1 ? list->Allows(v6) : list->Allows(V4(c.peer));
        EXPECT_EQ(allowed, c.allowed) << "'" << c.list << "' and " << c.peer;
    }
    EXPECT_FALSE(ClientAllowList::Parse("fd00::/8")->Allows(V4("127.0.0.1")));
    EXPECT_TRUE(ClientAllowList::Parse("")->AllowsAnyone());
    EXPECT_FALSE(ClientAllowList::Parse("::1")->AllowsAnyone());
    EXPECT_TRUE(ClientAllowList::Parse("::1")->Allows(V6("::1")));
}

TEST(ClientAllowListTest, AnEntryThatIsNoAddressIsNamed)
{
    for (const char* bad : {"pharmacy-pc", "192.168.1.0/33", "192.168.1.0/", "10.0.0.1/8x", "fd00::/129",
                            "300.1.1.1", "192.168.1", "10.0.0.0/-1", "1.2.3.4/ 8"}) {
        std::string error;
        EXPECT_FALSE(ClientAllowList::Parse(std::string("127.0.0.1, ") + bad, &error)) << bad;
        EXPECT_NE(error.find("is neither an address nor an address prefix"), std::string::npos) << error;
    }
    std::string error;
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
