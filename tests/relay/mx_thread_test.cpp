#include "relay/mx_thread.h"

#include "relay_fixture.h"
#include "switch_peer.h"

#include <gtest/gtest.h>

// A relay still ending while the next one has started (a runaway left
// behind at a stop) heeds its own stop, not the newer relay's.
TEST_F(RelayTest, EachRelayHeedsItsOwnStop)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun older;
    ASSERT_TRUE(older.WaitReady());
    SetInboundPort(FindFreeListenPort("127.0.0.1", inboundPort + 1, nullptr));
    RelayRun newer;
    ASSERT_TRUE(newer.WaitReady());
    older.Stop();
    EXPECT_TRUE(older.WaitEnded());
    newer.Stop();
    EXPECT_TRUE(newer.WaitEnded());
}
