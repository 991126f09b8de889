/*
 * Checks that AddOwnLink, IsOwnLink and RemoveOwnLink key each link by its IPv6 address and port
 * together: a match on only one of the two is not found, removing one link leaves the others, and
 * removing an absent pair changes nothing.
 */
#include "base/own_links.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

in6_addr Address(const char* text)
{
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return address;
}

// IPv4 addresses are written in their IPv4-mapped IPv6 form, so all three constants have the
// in6_addr type the link calls take.
const in6_addr kLoopback = Address("::ffff:127.0.0.1");
const in6_addr kOther = Address("::ffff:127.0.0.2");
const in6_addr kIPv6Loopback = Address("::1");

// A link is known by its address and port together, until it is removed.
TEST(OwnLinksTest, ALinkIsKnownByItsAddressAndPortUntilRemoved)
{
    AddOwnLink(kLoopback, 40001);
    AddOwnLink(kLoopback, 40002);
    AddOwnLink(kIPv6Loopback, 40004);
    EXPECT_TRUE(IsOwnLink(kLoopback, 40001));
    EXPECT_TRUE(IsOwnLink(kLoopback, 40002));
    EXPECT_TRUE(IsOwnLink(kIPv6Loopback, 40004));
    EXPECT_FALSE(IsOwnLink(kOther, 40001));
    EXPECT_FALSE(IsOwnLink(kLoopback, 40003));
    EXPECT_FALSE(IsOwnLink(kIPv6Loopback, 40001));
    EXPECT_FALSE(IsOwnLink(kLoopback, 40004));

    RemoveOwnLink(kLoopback, 40001);
    EXPECT_FALSE(IsOwnLink(kLoopback, 40001));
    EXPECT_TRUE(IsOwnLink(kLoopback, 40002));

    // Removing what is not there changes nothing.
    RemoveOwnLink(kOther, 40002);
    EXPECT_TRUE(IsOwnLink(kLoopback, 40002));
    // Removes the links still added, so the test leaves none of its own behind.
    RemoveOwnLink(kLoopback, 40002);
    RemoveOwnLink(kIPv6Loopback, 40004);
    EXPECT_FALSE(IsOwnLink(kLoopback, 40002));
    EXPECT_FALSE(IsOwnLink(kIPv6Loopback, 40004));
}

} // namespace
