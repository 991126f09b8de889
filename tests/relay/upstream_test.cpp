/*
 * Tests the relay's upstream side through the RelayTest fixture. Cases cover switch responses
 * split into pieces or joined in one segment, error replies when the switch misbehaves, the order
 * of host and port failover, IPv6 loopback, and modem hand-over through callbacks. A parameterised
 * suite covers faults on the upstream connection. SwitchPeer runs a scripted switch whose handler
 * is called once per request. Tests mostly keep step with the relay by waiting for its network-log
 * lines, and judge replies by data or by IsErrorReply's error text.
 */
#include "ipv6_loopback.h"
#include "relay_fixture.h"
#include "switch_peer.h"
#include "tls_switch.h"

#include "base/format_text.h"

#include <gtest/gtest.h>
#include <map>

TEST_F(RelayTest, ResponseInPiecesSurvivesAClaimWrittenMeanwhile)
{
    // The switch starts answering claim A, then finishes only once claim B
    // has been written upstream in between.
    std::string restOfA;
    // The peer's handler checks the log file directly to learn how far the relay has read.
    std::string netLog = home.path() + "/net.log";
    SwitchPeer peer([&](SwitchConnection& c, const UpstreamRequest& r) {
        // restOfA is empty only for the first request: claim A gets the first 6 bytes of its frame
        // and the rest is held back.
        if (restOfA.empty()) {
            // The body "response to claim A." is 20 bytes; the log lines below imply a 16-byte
            // header, so the frame is 36 bytes.
            std::string frame = BuildLengthHeader16(r.sequence, 20) + "response to claim A.";
            c.SendRaw(frame.substr(0, 6));
            restOfA = frame.substr(6);
            return;
        }
        // 6 + 14 = 20 bytes sent: the full 16-byte header plus 4 body bytes, which the relay logs
        // as "got 4 of 20 bytes".
        c.SendRaw(restOfA.substr(0, 14));
        // The last 16 body bytes go out only after the relay has stored its partial read of A's
        // body, so the resumed read is what gets tested.
        WaitFor([&] {
            return ReadWholeFile(netLog).find("    mxClientRead() got 4 of 20 bytes") != std::string::npos;
        });
        c.SendRaw(restOfA.substr(14));
        c.Reply(r.sequence, "response to claim B.");
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient clientA(inboundPort, InboundFraming::TuqHeader, false);
    InboundClient clientB(inboundPort, InboundFraming::TuqHeader, false);
    clientA.SendClaim(Tuq12("A"), SampleClaim("A"));
    // B is sent only once the relay holds 6 of A's 16 header bytes, so B's write happens in the
    // middle of A's response.
    ASSERT_TRUE(AwaitLog("    mxClientRead() got 6 of 16 bytes"));
    clientB.SendClaim(Tuq12("B"), SampleClaim("B"));

    auto replyA = clientA.ReadReply();
    auto replyB = clientB.ReadReply();
    ASSERT_TRUE(replyA && replyB);
    EXPECT_EQ(replyA->data, "response to claim A.");
    EXPECT_EQ(replyB->data, "response to claim B.");
}

TEST_F(RelayTest, TlsResponseCutShortHoldsNoOtherClientUp)
{
    // Over TLS the switch begins the answer to claim A and never ends it:
    // the relay goes on reading other clients while A waits for its
    // deadline.
    TestCerts certs = MakeTestCerts(home.path());
    UseTestTls(certs);
    // Five seconds is the overall deadline that ends both claims here, since neither gets a full
    // answer.
    SetOutboundOverallTimeout(5);
    SwitchPeer peer(
        [](SwitchConnection& c, const UpstreamRequest& r) {
            // Only claim A gets anything, and only 6 header bytes; B is taken in but never
            // answered.
            if (r.data == SampleClaim("A"))
                c.SendRaw(BuildLengthHeader16(r.sequence, 20).substr(0, 6));
        },
        TlsPeerOptions(certs));
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient clientA(inboundPort, InboundFraming::TuqHeader, false);
    InboundClient clientB(inboundPort, InboundFraming::TuqHeader, false);
    clientA.SendClaim(Tuq12("A"), SampleClaim("A"));
    ASSERT_TRUE(AwaitLog("    mxClientRead() got 6 of 16 bytes")) << NetLog();
    clientB.SendClaim(Tuq12("B"), SampleClaim("B"));
    // The peer receiving both requests shows the relay wrote B while A's frame was still
    // incomplete.
    ASSERT_TRUE(peer.WaitForRequests(2)) << NetLog();
    // No transmit timeout so far means the write of B was not held up by A's unfinished read.
    EXPECT_FALSE(LogHas("Tx Timeout")) << NetLog();
    // A gets TUQ06 from its cut-short response and B from getting none, both once the overall
    // deadline passes.
    EXPECT_TRUE(IsErrorReply(clientA.ReadReply(), "TUQ06 PROCESSOR TIMED OUT"));
    EXPECT_TRUE(IsErrorReply(clientB.ReadReply(), "TUQ06 PROCESSOR TIMED OUT"));
}

TEST_F(RelayTest, ResponsesArrivingTogetherAreAllDelivered)
{
    // Both responses come in one segment and nothing follows them: the
    // second must not wait in the relay for more bytes from the switch.
    std::optional<UpstreamRequest> held;
    SwitchPeer peer([&held](SwitchConnection& c, const UpstreamRequest& r) {
        // The first request is only stored; the second one triggers both answers in a single
        // SendRaw.
        if (!held) {
            held = r;
            return;
        }
        // Each body, such as "answer to A.", is 12 bytes, matching the length in its header.
        c.SendRaw(BuildLengthHeader16(held->sequence, 12) + "answer to A." + BuildLengthHeader16(r.sequence, 12) +
                  "answer to B.");
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient clientA(inboundPort, InboundFraming::TuqHeader, false);
    InboundClient clientB(inboundPort, InboundFraming::TuqHeader, false);
    clientA.SendClaim(Tuq12("A"), SampleClaim("A"));
    // Waiting for the first request makes sure A is held before B is sent.
    ASSERT_TRUE(peer.WaitForRequests(1));
    clientB.SendClaim(Tuq12("B"), SampleClaim("B"));

    auto replyA = clientA.ReadReply();
    auto replyB = clientB.ReadReply();
    ASSERT_TRUE(replyA && replyB);
    EXPECT_EQ(replyA->data, "answer to A.");
    EXPECT_EQ(replyB->data, "answer to B.");
}

TEST_F(RelayTest, BadResponseLengthAnswersTuq08)
{
    SwitchPeer peer([](SwitchConnection& c, const UpstreamRequest& r) {
        // Only a header, announcing one byte more than kMaxFrameData; the relay must reject it
        // from the length alone, without a body.
        c.SendRaw(BuildLengthHeader16(r.sequence, kMaxFrameData + 1));
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetInboundSocketFormat(3);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, true);
    client.SendClaim(Tuq12("len"), SampleClaim());
    auto reply = client.ReadReply();
    ASSERT_TRUE(IsErrorReply(reply, "TUQ08 HOST RESPONSE ERROR"));
    EXPECT_TRUE(LogHas("   CLIENT: BAD LENGTH on mxClientRead()"));
}

TEST_F(RelayTest, HostAndPortFailover)
{
    SwitchPeer peer(SwitchPeer::Echo());
    int closedA = ClosedPort();
    // The .invalid name never resolves, so host 1 fails before any port is tried.
    UseHost(1, "no-such-switch.invalid", 6101, 6102);
    UseHost(2, "127.0.0.1", closedA, peer.port());
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    // Only the connections made at start-up matter, so the relay is stopped and its log is read.
    relay.Stop();
    ASSERT_TRUE(relay.WaitEnded());
    std::string log = NetLog();
    const std::vector<std::string> lines = {
        "mxClientConnect() Failed Host1(no-such-switch.invalid), It is unreachable",
        "mxClientConnect() Ignore Port1B(no-such-switch.invalid)",
        FormatText("mxClientConnect() Failed PortA(%d) on Host2(127.0.0.1)", closedA),
        FormatText("mxTryConnect() Success for(%d)(127.0.0.1)", peer.port()),
    };
    // Each search starts where the previous line was found, so the lines must appear in this
    // order: host 1 unreachable, its port B ignored, host 2's closed port A failing, then host 2's
    // port B succeeding.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
}

TEST_F(RelayTest, SwitchOnIPv6LoopbackAnswersAClaim)
{
    if (!HasIPv6Loopback())
        GTEST_SKIP() << kNoIPv6Loopback;
    SwitchPeerOptions options;
    options.ipv6 = true;
    SwitchPeer peer(SwitchPeer::Echo(), options);
    UseHost(1, "::1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady()) << NetLog();
    EXPECT_TRUE(LogHas(FormatText("mxTryConnect() Success for(%d)(::1)", peer.port())));

    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("six"), SampleClaim("six"));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    // The default echo peer answers with "RSP:" before the claim.
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim("six"));
}

TEST_F(RelayTest, NoReachableHostKeepsThePersistentRelayFromStarting)
{
    // With networks 1 and 2 off, hosts 1 and 2 are disregarded, leaving host 3, whose two ports
    // are both closed.
    SetEnableNetwork1(false);
    SetEnableNetwork2(false);
    UseHost(3, "127.0.0.1", ClosedPort(), ClosedPort());
    RelayRun relay;
    // The relay must not become ready; the log records one try, then exit.
    EXPECT_FALSE(relay.WaitReady());
    std::string log = NetLog();
    for (const char* line : {"mxClientConnect() Disregard Host1", "mxClientConnect() Disregard Host2",
                             "on Host3(127.0.0.1)", "mxClientConnect() Failed Completely",
                             "mxOpen():  Cannot connect to an Tuq host.", "Maximum tries(1) attempted.  Exiting."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // Port B of host 3 was tried too, after port A.
    EXPECT_NE(log.find("Failed PortB("), std::string::npos);
}

TEST_F(RelayTest, PortAZeroIsSkipped)
{
    SwitchPeer peer(SwitchPeer::Echo());
    // Port A set to 0 is ignored, so the connection goes to port B.
    UseHost(1, "127.0.0.1", 0, peer.port());
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    EXPECT_TRUE(LogHas("mxClientConnect() Ignore Port1A(127.0.0.1)"));
}

TEST_F(RelayTest, ModemHandOverWhenNoHostIsConfigured)
{
    // No host is configured, so with TAPI on each claim goes to OnSendViaTapi.
    SetConnectViaTapi(true);
    SetInboundSocketFormat(1);
    std::string handedOver;
    RelayCallbacks callbacks;
    callbacks.OnSendViaTapi = [&handedOver](const std::string& request, std::string& response) {
        handedOver = request;
        response = "modem response";
        return true;
    };
    RelayRun relay(callbacks);
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::MxSock, true);
    client.SendClaim("00000042", SampleClaim());
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "modem response");
    // In MxSock framing, header bytes 10 to 17 carry back the client's 8-character sequence.
    EXPECT_EQ(reply->header.substr(10, 8), "00000042");
    EXPECT_EQ(handedOver, SampleClaim());
}

TEST_F(RelayTest, FailedModemHandOverAnswersTuq07)
{
    SetConnectViaTapi(true);
    RelayCallbacks callbacks;
    // Returning false makes the hand-over fail.
    callbacks.OnSendViaTapi = [](const std::string&, std::string&) { return false; };
    RelayRun relay(callbacks);
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("tapi"), SampleClaim());
    auto reply = client.ReadReply();
    ASSERT_TRUE(IsErrorReply(reply, "TUQ07 PROCESSOR UNAVAILABLE"));
    // After the error reply the relay closes this inbound connection.
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(LogHas(" Send HostUnavailable to Client("));
}

TEST_F(RelayTest, DialUpFailureFailsTheConnectSeries)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayCallbacks callbacks;
    // Throwing from the dial-up callback fails the whole connect series before any socket reaches
    // the peer.
    callbacks.OnEstablishDialUpConnection = [] { throw std::runtime_error("no modem line"); };
    RelayRun relay(callbacks);
    EXPECT_FALSE(relay.WaitReady());
    EXPECT_TRUE(LogHas("EstablishDialUpConnection failed with Exception 'no modem line'"));
    EXPECT_EQ(peer.connections(), 0);
}

namespace {

enum class UpstreamFault { SwitchCloses, BadLength, ReadFails, WriteFails };

// What every claim pending on the upstream connection receives when it
// fails, and what the relay logs. In every case the clients stay connected
// and the relay connects to the switch again.
struct UpstreamFaultCase {
    const char* name;
    UpstreamFault fault;
    // Checked against every claim that was still awaiting an answer when the fault hit.
    const char* pendingReply;  // to each claim that awaits the switch
    // Empty for every fault except WriteFails, where one claim's write is the one that failed.
    const char* writtenReply;  // to the claim being written, when writing failed
    // The test waits for this log line before reading any replies.
    const char* logLine;
};

class UpstreamFaults : public RelayTest, public ::testing::WithParamInterface<UpstreamFaultCase> {};

// Reads count replies and files them by client sequence field.
std::map<std::string, std::string> RepliesBySequence(InboundClient& client, size_t count)
{
    // Stops at the first missing reply, so a shortfall shows in the map's size; the key is the
    // header from offset 4 onward, the sequence field.
    std::map<std::string, std::string> replies;
    for (size_t i = 0; i < count; ++i) {
        auto reply = client.ReadReply();
        if (!reply)
            break;
        replies[reply->header.substr(4)] = reply->data;
    }
    return replies;
}

} // namespace

TEST_P(UpstreamFaults, PendingClaimsAreAnsweredAndTheRelayReconnects)
{
    const UpstreamFaultCase c = GetParam();
    Gate readAgain;
    int seen = 0;
    SwitchPeerOptions options;
    options.narrow = true;
    SwitchPeer peer([&](SwitchConnection& connection, const UpstreamRequest& r) {
        // seen counts requests across all connections; the first three get no answer so they stay
        // pending, the fault hits on the third, and later requests are echoed with "RSP:".
        ++seen;
        if (seen > 3)
            connection.Reply(r.sequence, "RSP:" + r.data);
        if (seen != 3)
            return;
        switch (c.fault) {
        case UpstreamFault::SwitchCloses: connection.Close(); break;
        case UpstreamFault::BadLength: connection.SendRaw(BuildLengthHeader16(r.sequence, kMaxFrameData + 1)); break;
        case UpstreamFault::ReadFails: connection.Reset(); break;
        // Blocking the handler stops the peer from reading, so the socket buffers fill until a
        // relay write fails.
        case UpstreamFault::WriteFails: readAgain.Wait(); break;  // stops reading meanwhile
        }
    }, options);
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());

    // Three claims on two connections await the switch when it fails.
    InboundClient one(inboundPort, InboundFraming::TuqHeader, false);
    InboundClient two(inboundPort, InboundFraming::TuqHeader, false);
    one.SendClaim(Tuq12("one-a"), SampleClaim("one-a"));
    ASSERT_TRUE(peer.WaitForRequests(1));
    two.SendClaim(Tuq12("two-a"), SampleClaim("two-a"));
    ASSERT_TRUE(peer.WaitForRequests(2));
    one.SendClaim(Tuq12("one-b"), SampleClaim("one-b"));
    ASSERT_TRUE(peer.WaitForRequests(3));

    // A switch that no longer reads fills up: claims go out until one
    // cannot be written. Each is sent once the relay has finished with the
    // one before (its next wait begins after the write).
    std::vector<std::string> fillers;
    // writeFinished(n) finds the n-th "mxClientWrite() Length(" line and asks for a "Calling
    // mxSelect()" after it, showing the relay went back to waiting after that write.
    auto writeFinished = [this](size_t writes) {
        return WaitFor([&] {
            std::string log = NetLog();
            size_t at = 0;
            for (size_t n = 0; n < writes && at != std::string::npos; ++n)
                at = log.find("mxClientWrite() Length(", n == 0 ? 0 : at + 1);
            return at != std::string::npos && log.find("Calling mxSelect()", at) != std::string::npos;
        });
    };
    if (c.fault == UpstreamFault::WriteFails) {
        // Fillers stop when the write-failure line appears or at 100, to bound the loop;
        // LargestClaim fills the buffers quickly.
        while (!LogHas(c.logLine) && fillers.size() < 100) {
            fillers.push_back("fill-" + std::to_string(fillers.size()));
            two.SendClaim(Tuq12(fillers.back()), LargestClaim(fillers.back()));
            // 3 + fillers.size() counts the three earlier claims plus every filler sent so far.
            ASSERT_TRUE(writeFinished(3 + fillers.size()));
        }
    }
    ASSERT_TRUE(AwaitLog(c.logLine)) << NetLog();

    auto repliesOne = RepliesBySequence(one, 2);
    auto repliesTwo = RepliesBySequence(two, 1 + fillers.size());
    ASSERT_EQ(repliesOne.size(), 2u);
    ASSERT_EQ(repliesTwo.size(), 1 + fillers.size());
    for (const auto& [sequence, data] : repliesOne)
        EXPECT_TRUE(IsErrorReply(data, c.pendingReply)) << sequence;
    for (const auto& [sequence, data] : repliesTwo) {
        // Only the last filler is the claim whose write failed; earlier fillers count as pending.
        bool written = !fillers.empty() && sequence == Tuq12(fillers.back());
        EXPECT_TRUE(IsErrorReply(data, written ? c.writtenReply : c.pendingReply)) << sequence;
    }

    // Both clients are still served, over a new upstream connection.
    readAgain.Open();
    for (InboundClient* client : {&one, &two}) {
        client->SendClaim(Tuq12("after"), SampleClaim("after"));
        auto reply = client->ReadReply();
        ASSERT_TRUE(reply) << NetLog();
        EXPECT_EQ(reply->data, "RSP:" + SampleClaim("after"));
    }
    // A second connection to the peer confirms that the relay reconnected.
    EXPECT_TRUE(peer.WaitForConnections(2));
}

INSTANTIATE_TEST_SUITE_P(
    AllFaults, UpstreamFaults,
    ::testing::Values(
        UpstreamFaultCase{"SwitchCloses", UpstreamFault::SwitchCloses, "TUQ02 HOST DISCONNECTED", "",
                          "   CLIENT: Server has apparently disconnected"},
        UpstreamFaultCase{"BadLength", UpstreamFault::BadLength, "TUQ08 HOST RESPONSE ERROR", "",
                          "   CLIENT: BAD LENGTH on mxClientRead()"},
        UpstreamFaultCase{"ReadFails", UpstreamFault::ReadFails, "TUQ08 HOST RESPONSE ERROR", "",
                          "   CLIENT: mxClientRead Error("},
        UpstreamFaultCase{"WriteFails", UpstreamFault::WriteFails, "TUQ02 HOST DISCONNECTED",
                          "TUQ07 PROCESSOR UNAVAILABLE", " Lost Client Connection("}),
    [](const ::testing::TestParamInfo<UpstreamFaultCase>& info) { return info.param.name; });
