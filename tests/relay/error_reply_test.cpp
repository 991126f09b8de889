/*
 * Runs the relay end to end against a client socket and a scripted switch peer, and checks the
 * error replies the relay sends itself. The first test points the only host at a closed port, so a
 * claim gets the TUQ07 reply. That reply's MxSock header must keep the client's first 18 header
 * characters and end in the reply length. The parameterised test leaves one claim hanging at the
 * switch while the next claim arrives in two halves, and checks that the error reply to the first
 * leaves the half-read second intact.
 */
#include "relay_fixture.h"
#include "switch_peer.h"

#include "base/format_text.h"

#include <gtest/gtest.h>

TEST_F(RelayTest, ErrorReplyKeepsTheMxSockHeaderAndIsEncrypted)
{
    UseHost(1, "127.0.0.1", ClosedPort(), 0);
    SetPersistentOutboundConnection(false);
    SetInboundSocketFormat(1);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::MxSock, true);
    std::string frame = client.Frame("00001234", SampleClaim());
    // The first ten header characters are overwritten with a known text, so the reply's echo of
    // them can be checked.
    frame.replace(0, 10, "01ABCDEFGH");
    client.SendRaw(frame);
    auto reply = client.ReadReply();
    ASSERT_TRUE(IsErrorReply(reply, "TUQ07 PROCESSOR UNAVAILABLE"));
    EXPECT_EQ(reply->header.substr(0, 18), "01ABCDEFGH00001234");
    // The header ends in the reply data length as six zero-padded digits, so 42 bytes gives
    // 000042.
    EXPECT_EQ(reply->header.substr(18), FormatText("%.6zu", reply->data.size()));
}

namespace {

enum class EarlierClaimEnd { SwitchCloses, DeadlinePasses };

struct HalfReadCase {
    const char* name;
    EarlierClaimEnd end;
    const char* reply;
};

class HalfReadClaim : public RelayTest, public ::testing::WithParamInterface<HalfReadCase> {};

} // namespace

TEST_P(HalfReadClaim, SurvivesTheErrorReplyToAnEarlierClaim)
{
    const HalfReadCase c = GetParam();
    Gate closeNow;
    int seen = 0;
    SwitchPeer peer([&](SwitchConnection& connection, const UpstreamRequest& r) {
        // seen counts requests. The first is never answered, so it ends either when the switch
        // closes after the gate opens or when the deadline passes. Later requests are echoed back
        // with RSP: in front.
        if (++seen > 1) {
            connection.Reply(r.sequence, "RSP:" + r.data);
        } else if (c.end == EarlierClaimEnd::SwitchCloses) {
            closeNow.Wait();
            connection.Close();
        }
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    // Five seconds lets the first claim time out, while sixty keeps the deadline out of the way so
    // that only the close ends it.
    SetOutboundOverallTimeout(c.end == EarlierClaimEnd::DeadlinePasses ? 5 : 60);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    client.SendClaim(Tuq12("first"), SampleClaim("first"));
    ASSERT_TRUE(peer.WaitForRequests(1));
    // Deadlines count in whole seconds from a claim's first byte. The next
    // claim starts three seconds after the first, so that it still has three
    // seconds to reach the switch and back once the first has timed out, on
    // a busy machine too.
    time_t firstStarted = time(nullptr);
    ASSERT_TRUE(WaitFor([&] { return time(nullptr) >= firstStarted + 3; }));
    std::string next = client.Frame(Tuq12("next"), SampleClaim("next"));
    // Only the first 20 bytes of the next frame go out, and the log line shows the relay is
    // partway through reading them before the first claim's end is released.
    client.SendRaw(next.substr(0, 20));
    ASSERT_TRUE(AwaitLog("Data - got 4 of"));
    // In the SwitchCloses case this lets the switch close; in the deadline case nothing waits on
    // the gate.
    closeNow.Open();

    auto first = client.ReadReply();
    ASSERT_TRUE(IsErrorReply(first, c.reply));
    EXPECT_EQ(first->header.substr(4), Tuq12("first"));
    // The rest of the frame follows the error reply, so the relay must have kept the 20 bytes it
    // read earlier.
    client.SendRaw(next.substr(20));
    auto second = client.ReadReply();
    ASSERT_TRUE(second) << NetLog();
    EXPECT_EQ(second->header.substr(4), Tuq12("next"));
    EXPECT_EQ(second->data, "RSP:" + SampleClaim("next"));
    // The two halves must not have been joined into one overlong claim.
    EXPECT_FALSE(LogHas("Claim too long"));
}

INSTANTIATE_TEST_SUITE_P(ErrorReplies, HalfReadClaim,
                         ::testing::Values(HalfReadCase{"Tuq02", EarlierClaimEnd::SwitchCloses, "TUQ02 HOST DISCONNECTED"},
                                           HalfReadCase{"Tuq06", EarlierClaimEnd::DeadlinePasses,
                                                        "TUQ06 PROCESSOR TIMED OUT"}),
                         [](const ::testing::TestParamInfo<HalfReadCase>& info) { return info.param.name; });
