#include "ports/packet_hub.h"

#include "matcher_bench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The matchers of one port share what arrived: what one delivers, or drops
// when its packet times out, the others never see.
// After a packet the rest of the buffer is scanned again by the matchers its
// handler armed.
TEST_F(MatcherBench, HandlerArmsTheNextMatcherForTheRestOfThePiece)
{
    M("AT").OnStringPacket = [this](TApdDataPacket&, const std::string& data) {
        events.push_back("AT:" + data);
        M("CLAIM").SetEnabled(true);
    };
    M("AT").SetEnabled(true);
    Send({"ATDT\r\x02" "c\x03z"});
    EXPECT_EQ(events, (std::vector<std::string>{"AT:ATDT\r", "CLAIM:\x02" "c\x03z"}));
}

TEST_F(MatcherBench, ReArmedClaimMatcherTakesOnlyNewBytes)
{
    M("CLAIM").SetEnabled(true);
    Send({"\x02" "a\x03x\x02" "b\x03y"});
    M("CLAIM").SetEnabled(true);
    Send({"\x02" "c\x03z"});
    EXPECT_EQ(events, (std::vector<std::string>{"CLAIM:\x02" "a\x03x", "CLAIM:\x02" "c\x03z"}));
}

TEST_F(MatcherBench, StartedPacketTimesOutAndItsBytesAreDiscarded)
{
    M("CLAIM").SetTimeOut(2);
    M("CLAIM").SetEnabled(true);
    M("AT").SetEnabled(true);
    Send({"\x02" "abc\x03"});
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"CLAIM:timeout"});
    EXPECT_EQ(M("CLAIM").Mode(), dpIdle);

    // The capture is over: the command matcher sees new bytes, not old ones.
    Send({"AT\r"});
    EXPECT_EQ(events, (std::vector<std::string>{"CLAIM:timeout", "AT:AT\r"}));
}

TEST_F(MatcherBench, ReopenedPortReArmsEnabledMatchersFromScratch)
{
    M("CLAIM").SetEnabled(true);
    Send({"\x02" "half"});
    EXPECT_EQ(M("CLAIM").Mode(), dpCollecting);
    source.SetOpen(false);
    EXPECT_EQ(M("CLAIM").Mode(), dpIdle);
    source.SetOpen(true);
    EXPECT_EQ(M("CLAIM").Mode(), dpWaitStart);
    Send({"rest\x03x\x02" "new\x03y"});
    EXPECT_EQ(events, std::vector<std::string>{"CLAIM:\x02" "new\x03y"});
}

}  // namespace
