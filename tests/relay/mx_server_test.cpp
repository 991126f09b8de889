/*
 * Runs a real relay end to end and checks what each side sees. Each test sets the fixture's
 * options (switch host, inbound framing, cipher, timeouts), then constructs a RelayRun and waits
 * until it is ready. It talks to the relay through an InboundClient, while a SwitchPeer answers as
 * the upstream switch and records what reached it. Results are checked in the client's replies,
 * the peer's requests and connection counts, log lines, the process-wide figures and claim
 * counters, and the journal. Options stay set for the rest of a test, so a second RelayRun in the
 * same test starts with them.
 */
#include "journal_claims.h"
#include "relay_fixture.h"
#include "switch_peer.h"

#include "base/format_text.h"
#include "relay/relay_figures.h"

#include <QDir>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// One parameter set: the number given to SetInboundSocketFormat, and whether the link to the
// switch is ciphered.
struct FramingCase {
    int inboundFormat;
    bool outboundTwofish;
};

class RelayForwarding : public RelayTest, public ::testing::WithParamInterface<FramingCase> {};

} // namespace

TEST_P(RelayForwarding, ClaimGoesUpstreamAndTheResponseComesBack)
{
    const FramingCase c = GetParam();
    SwitchPeerOptions options;
    // The peer's cipher option and the relay's outbound setting take the same value, so both ends
    // of the upstream link agree.
    options.twofish = c.outboundTwofish;
    SwitchPeer peer(SwitchPeer::Echo(), options);
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetInboundSocketFormat(c.inboundFormat);
    SetEnableOutboundTwofishSecurity(c.outboundTwofish);

    // The relay reads the options set above when it starts here, so every setter comes before this
    // line.
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    // Formats 2 and 3 use the TUQ header and 0 and 1 use MxSock framing; formats 1 and 3 are also
    // ciphered inbound. For example, format 3 gives a ciphered client with a TUQ header.
    InboundFraming framing = c.inboundFormat >= 2 ? InboundFraming::TuqHeader : InboundFraming::MxSock;
    bool inboundTwofish = c.inboundFormat == 1 || c.inboundFormat == 3;
    InboundClient client(inboundPort, framing, inboundTwofish);
    ASSERT_TRUE(client.connected());

    // Two claims in a row also check that the cipher streams stay in step.
    const std::string sequence = framing == InboundFraming::TuqHeader ? "client-seq-1" : "00001234";
    // The same client sequence is used for both claims, so only the body tells the replies apart.
    for (const std::string& claim : {SampleClaim("first claim, 37 bytes long......"), SampleClaim("second")}) {
        client.SendClaim(sequence, claim);
        auto reply = client.ReadReply();
        ASSERT_TRUE(reply);
        // The echo peer answers each request with RSP: followed by the claim unchanged.
        EXPECT_EQ(reply->data, "RSP:" + claim);
        if (framing == InboundFraming::TuqHeader) {
            // A TUQ reply carries the client's own sequence after its four leading characters.
            EXPECT_EQ(reply->header.substr(4), sequence);
        } else {
            // An MxSock reply header has a fixed 10-character prefix, then the 8-character
            // sequence, then the data length zero-padded to six digits. A 45-byte reply ends in
            // 000045.
            EXPECT_EQ(reply->header.substr(0, 10), "0100000540");
            EXPECT_EQ(reply->header.substr(10, 8), sequence);
            EXPECT_EQ(reply->header.substr(18), FormatText("%.6zu", reply->data.size()));
        }
    }
    // Requests are listed in the order the peer received them.
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].data, SampleClaim("first claim, 37 bytes long......"));
    // The upstream sequence field names the relay's own number.
    if (framing == InboundFraming::TuqHeader)
        EXPECT_EQ(requests[0].sequence.substr(9), "   ");
    else
        EXPECT_TRUE(requests[0].sequence[0] == '0' && requests[0].sequence.substr(9) == "000");
    // Characters 1 to 8 of the upstream sequence parse as a number that rises by one per claim,
    // for example 41 for the first and 42 for the second.
    EXPECT_EQ(std::stol(requests[1].sequence.substr(1, 8)), std::stol(requests[0].sequence.substr(1, 8)) + 1);
}

// Six cases: all four inbound formats with a plain upstream, plus formats 1 and 3 with the
// upstream ciphered too.
INSTANTIATE_TEST_SUITE_P(AllFramings, RelayForwarding,
                         ::testing::Values(FramingCase{0, false}, FramingCase{1, false}, FramingCase{2, false},
                                           FramingCase{3, false}, FramingCase{1, true}, FramingCase{3, true}),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                             // Builds names such as Format3OutboundTwofish, since gtest needs a
                             // readable name for each case.
                             return "Format" + std::to_string(info.param.inboundFormat) +
                                    (info.param.outboundTwofish ? "OutboundTwofish" : "Plain");
                         });

TEST_F(RelayTest, ServesMoreClientsThanSelectCouldWatch)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetEnableNetworkDebugMessages(false);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    // Every client stays connected, so the relay ends up watching more
    // descriptors than select() could; each claim goes round before the next
    // client connects.
    const int count = 1100;
    // Held by unique_ptr so that every client stays open until the test ends.
    std::vector<std::unique_ptr<InboundClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<InboundClient>(inboundPort, InboundFraming::TuqHeader, false));
        ASSERT_TRUE(clients.back()->connected()) << i;
        std::string tag = std::to_string(i);
        // A distinct tag per client lets each reply be matched to its own claim.
        clients.back()->SendClaim(Tuq12(tag), SampleClaim(tag));
        auto reply = clients.back()->ReadReply();
        ASSERT_TRUE(reply) << i;
        ASSERT_EQ(reply->data, "RSP:" + SampleClaim(tag));
    }
    // The first client is still served.
    clients.front()->SendClaim(Tuq12("again"), SampleClaim("again"));
    // The oldest descriptor is still answered after 1099 more have joined it.
    auto reply = clients.front()->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim("again"));
}

TEST_F(RelayTest, SwitchClosingAnswersTuq02)
{
    // This peer closes the connection on every request without answering.
    SwitchPeer peer([](SwitchConnection& c, const UpstreamRequest&) { c.Close(); });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("c1"), SampleClaim());
    auto reply = client.ReadReply();
    ASSERT_TRUE(IsErrorReply(reply, "TUQ02 HOST DISCONNECTED"));
    // The error reply still carries the client's sequence, so the client can match it.
    EXPECT_EQ(reply->header.substr(4), Tuq12("c1"));
    EXPECT_TRUE(LogHas("   CLIENT: Server has apparently disconnected"));
}

TEST_F(RelayTest, MarkerFileAnswersTuq07UntilRemoved)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    // The marker is created relative to the working directory, so the test moves there and keeps
    // the old path.
    QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(home.path())));
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());

    // Creates an empty mxtuq.down while the relay is already running.
    std::ofstream("mxtuq.down") << "";
    {
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        client.SendClaim(Tuq12("down"), SampleClaim());
        auto reply = client.ReadReply();
        ASSERT_TRUE(IsErrorReply(reply, "TUQ07 PROCESSOR UNAVAILABLE"));
        // After a TUQ07 the relay closes the connection.
        EXPECT_TRUE(client.WaitClosed());
    }
    // Removing the marker lets the next connection through without restarting the relay.
    std::remove("mxtuq.down");
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("up"), SampleClaim());
    auto reply = client.ReadReply();
    // The directory is restored before the reply is asserted, so a failed check here does not
    // leave the test in the home directory.
    QDir::setCurrent(previous);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim());
    EXPECT_TRUE(LogHas("    SERVICE IS DOWN(mxtuq.down)"));
}

TEST_F(RelayTest, OnDemandConnectsPerClaimAndDisconnectsWhenIdle)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    // Without a persistent link, the relay opens an upstream connection only when a claim arrives.
    SetPersistentOutboundConnection(false);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    // No claim has arrived yet, so the peer has not been contacted.
    EXPECT_EQ(peer.connections(), 0);

    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    for (int round = 1; round <= 2; ++round) {
        client.SendClaim(Tuq12("od"), SampleClaim());
        ASSERT_TRUE(client.ReadReply());
        // After round n the peer must have seen n disconnects; round 2 waits for the second close.
        EXPECT_TRUE(peer.WaitForDisconnects(round));
    }
    // One connection per claim, two in all.
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_TRUE(AwaitLog(" ClientDisconnects"));
}

// The series that reached no host marks the switch unreachable, with the
// last attempt's reason, before the claim is answered; the next connection
// that opens marks it reached.
TEST_F(RelayTest, OnDemandWithoutReachableHostAnswersTuq07UntilAConnectionOpens)
{
    // Points the relay at a switch address that refuses connections.
    UseUnreachableSwitch();
    {
        RelayRun relay;
        ASSERT_TRUE(relay.WaitReady());
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        client.SendClaim(Tuq12("none"), SampleClaim());
        auto reply = client.ReadReply();
        ASSERT_TRUE(IsErrorReply(reply, "TUQ07 PROCESSOR UNAVAILABLE"));
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(LogHas(" Send HostUnavailable to Client("));
    }
    // The figures are read after the first relay's scope has ended, so the unreachable mark
    // belongs to the process and outlives that relay.
    const std::optional<SwitchUnreachable> unreachable = ProcessRelayFigures().Unreachable();
    ASSERT_TRUE(unreachable);
    // The reason names the last port tried and how it failed.
    EXPECT_EQ(unreachable->why, "no switch host could be reached (127.0.0.1:" + std::to_string(GetOutboundPort1B()) +
                                    " refused the connection)");
    EXPECT_GT(unreachable->sinceMs, 0);

    // A second relay, now with a reachable peer, should clear the mark once its connection opens.
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("up"), SampleClaim());
    ASSERT_TRUE(client.ReadReply());
    EXPECT_FALSE(ProcessRelayFigures().Unreachable());
}

namespace {

// When the client sends its next claim: with the first's answer still unread
// in its socket (pipelined), or once it has read it.
enum class NextClaim { BeforeTheAnswerIsRead, AfterTheAnswerIsRead };

// The journal member is built after RelayTestBase, whose home directory it uses.
class ClaimsAfterTuq07 : public RelayTestBase, public ::testing::TestWithParam<NextClaim> {
protected:
    TestJournal journal{home.path() + "/journal.sqlite3"};
};

} // namespace

// With no host to reach, a TUQ07 does not end the connection while the
// client still sends: its next claim is read and answered as the first was,
// and both are journaled and counted.
TEST_P(ClaimsAfterTuq07, AreReadAndAnsweredBeforeTheConnectionCloses)
{
    UseUnreachableSwitch();
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    // The counters are process-wide, so the test compares differences against this snapshot.
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    client.SendClaim(Tuq12("first"), JournalClaim("0000001"));
    std::optional<InboundClient::Reply> first;
    // In the pipelined case, WaitReadable only confirms that the first answer has arrived; it
    // stays unread while the second claim is sent, and both are read below in order.
    if (GetParam() == NextClaim::AfterTheAnswerIsRead)
        first = client.ReadReply();
    else
        ASSERT_TRUE(client.WaitReadable());
    client.SendClaim(Tuq12("second"), JournalClaim("0000002"));
    if (!first)
        first = client.ReadReply();
    auto second = client.ReadReply();
    ASSERT_TRUE(IsErrorReply(first, "TUQ07 PROCESSOR UNAVAILABLE")) << NetLog();
    ASSERT_TRUE(IsErrorReply(second, "TUQ07 PROCESSOR UNAVAILABLE")) << NetLog();
    EXPECT_EQ(first->header.substr(4), Tuq12("first"));
    EXPECT_EQ(second->header.substr(4), Tuq12("second"));
    // The connection ends only once the socket has stayed quiet after the TUQ07.
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(AwaitLog("Socket quiet for a second after TUQ07"));

    std::vector<JournalRow> rows;
    // Journal rows are written apart from the reply, so the test polls until both rows exist and
    // both have a delivery filled in.
    ASSERT_TRUE(WaitFor([&] {
        rows = journal.Rows();
        return rows.size() == 2 && !rows[0].delivery.empty() && !rows[1].delivery.empty();
    }, 30));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].rx, i == 0 ? "0000001" : "0000002");
        EXPECT_EQ(rows[i].outcome, "local");
        EXPECT_EQ(rows[i].reply, "TUQ07");
        EXPECT_EQ(rows[i].delivery, "written to the client");
    }
    const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
    EXPECT_EQ(after.Claims(ClaimSource::Socket, ClaimOutcome::Local) -
                  before.Claims(ClaimSource::Socket, ClaimOutcome::Local), 2u);
    // The position of TUQ07 in kLocalReplyCodes is also its slot in localReplies.
    size_t tuq07 = std::find(kLocalReplyCodes.begin(), kLocalReplyCodes.end(), std::string("TUQ07")) -
                   kLocalReplyCodes.begin();
    EXPECT_EQ(after.localReplies[tuq07] - before.localReplies[tuq07], 2u);
}

INSTANTIATE_TEST_SUITE_P(Timings, ClaimsAfterTuq07,
                         ::testing::Values(NextClaim::BeforeTheAnswerIsRead, NextClaim::AfterTheAnswerIsRead),
                         [](const ::testing::TestParamInfo<NextClaim>& info) {
                             // Gives each timing case a readable name for gtest.
                             return info.param == NextClaim::BeforeTheAnswerIsRead ? "BeforeTheAnswerIsRead"
                                                                                    : "AfterTheAnswerIsRead";
                         });

TEST_F(RelayTest, InboundPortInUseEndsTheThread)
{
    int holder = -1;
    // Holds the relay's inbound port so that its own listen fails.
    ASSERT_EQ(mxOpenListenSock("127.0.0.1", inboundPort, nullptr, &holder, nullptr), 0);
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    // The relay never becomes ready; the port is released only afterwards.
    EXPECT_FALSE(relay.WaitReady());
    mxCloseSocket(holder, nullptr);
    EXPECT_TRUE(LogHas("mxOpen() Error(-7) returned from mxOpenListenSock()."));
    // The log shows a single try before the thread ends.
    EXPECT_TRUE(LogHas("Maximum tries(1) attempted.  Exiting."));
}

TEST_F(RelayTest, StopRequestEndsAWaitWithoutLimit)
{
    // A zero timeout means waiting without limit, so only the stop request can end the wait.
    SetInboundIdleTimeout(0);
    SetOutboundOverallTimeout(0);
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    // The stop is sent only after the relay has accepted the client, so it arrives while the relay
    // is waiting on that connection.
    ASSERT_TRUE(AwaitLog("Accepted new connection("));
    relay.Stop();
    EXPECT_TRUE(relay.WaitEnded(10));
    EXPECT_TRUE(LogHas("________Normal Exit From mxtuq_svr()_____________________"));
    // Stopping the relay also closes the open client connection.
    EXPECT_TRUE(client.WaitClosed());
}
