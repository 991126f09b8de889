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

}  // namespace
