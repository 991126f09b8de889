#include "relay/relay_figures.h"

#include <gtest/gtest.h>

namespace {

// Only a move to another host:port is a change of route; losing the
// connection and coming back to the same switch is not.
TEST(RelayFiguresTest, ChangesCountMovesToAnotherSwitchWithTheReasonBeforeThem)
{
    RelayFigures figures;
    EXPECT_EQ(figures.Route(), "none");
    EXPECT_EQ(figures.LastChange().timeMs, 0);

    figures.NoteRoute("host1:6670 TLS");
    EXPECT_EQ(figures.Changes(), 0);
    EXPECT_EQ(figures.LastChange().why, "the relay's first connection");
    EXPECT_EQ(figures.LastChange().route, "host1:6670 TLS");
    EXPECT_GT(figures.LastChange().timeMs, 0);

    figures.NoteUpstreamTrouble("the connection to host1:6670 TLS ended (reason 2)");
    figures.NoteRoute("none");
    EXPECT_EQ(figures.Route(), "none");
    figures.NoteRoute("host1:6670 TLS");
    EXPECT_EQ(figures.Changes(), 0);
    EXPECT_EQ(figures.LastChange().why, "the relay's first connection");

    figures.NoteUpstreamTrouble("host1:6670 TLS failed; trying the next port or host");
    figures.NoteRoute("host2:6670 TLS");
    EXPECT_EQ(figures.Changes(), 1);
    EXPECT_EQ(figures.Route(), "host2:6670 TLS");
    EXPECT_EQ(figures.LastChange().route, "host2:6670 TLS");
    EXPECT_EQ(figures.LastChange().why, "host1:6670 TLS failed; trying the next port or host");

    // A reason is used once.
    figures.NoteRoute("host1:6670 TLS");
    EXPECT_EQ(figures.Changes(), 2);
    EXPECT_EQ(figures.LastChange().why, "");
}

// Unreachable keeps the time of the first failure and the last reason,
// until a connection opens.
TEST(RelayFiguresTest, UnreachableSinceTheFirstFailureUntilTheSwitchIsReached)
{
    RelayFigures figures;
    EXPECT_FALSE(figures.Unreachable());

    figures.NoteSwitchUnreachable("no switch host could be reached (127.0.0.1:6001 refused the connection)");
    ASSERT_TRUE(figures.Unreachable());
    const int64_t since = figures.Unreachable()->sinceMs;
    EXPECT_GT(since, 0);

    figures.NoteSwitchUnreachable("no switch host could be reached (127.0.0.1:6001 did not answer within 6 seconds)");
    EXPECT_EQ(figures.Unreachable()->sinceMs, since);
    EXPECT_EQ(figures.Unreachable()->why,
              "no switch host could be reached (127.0.0.1:6001 did not answer within 6 seconds)");

    figures.NoteSwitchReached();
    EXPECT_FALSE(figures.Unreachable());
}

}  // namespace
