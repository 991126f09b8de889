#include "base/own_links.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
const uint32_t kOther = htonl(0x7F000002);  // 127.0.0.2

// A link is known by its address and port together, until it is removed.
TEST(OwnLinksTest, ALinkIsKnownByItsAddressAndPortUntilRemoved)
{
    AddOwnLink(kLoopback, htons(40001));
    AddOwnLink(kLoopback, htons(40002));
    EXPECT_TRUE(IsOwnLink(kLoopback, htons(40001)));
    EXPECT_TRUE(IsOwnLink(kLoopback, htons(40002)));
    EXPECT_FALSE(IsOwnLink(kOther, htons(40001)));
    EXPECT_FALSE(IsOwnLink(kLoopback, htons(40003)));

    RemoveOwnLink(kLoopback, htons(40001));
    EXPECT_FALSE(IsOwnLink(kLoopback, htons(40001)));
    EXPECT_TRUE(IsOwnLink(kLoopback, htons(40002)));

    // Removing what is not there changes nothing.
    RemoveOwnLink(kOther, htons(40002));
    EXPECT_TRUE(IsOwnLink(kLoopback, htons(40002)));
    RemoveOwnLink(kLoopback, htons(40002));
    EXPECT_FALSE(IsOwnLink(kLoopback, htons(40002)));
}

} // namespace
