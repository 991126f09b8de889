#include "journal_claims.h"
#include "ipv6_loopback.h"
#include "relay_fixture.h"
#include "switch_peer.h"
#include "test_logs.h"

#include "base/general_log.h"
#include "base/own_links.h"
#include "relay/claim_counters.h"

#include <gtest/gtest.h>
#include <regex>
#include <mutex>

namespace {

// A switch that echoes each claim once the test opens the gate.
SwitchPeer::Handler EchoOnceOpen(Gate& gate)
{
    return [&gate](SwitchConnection& connection, const UpstreamRequest& r) {
        gate.Wait();
        connection.Reply(r.sequence, "RSP:" + r.data);
    };
}

class AllowedClientsTest : public RelayTestBase, public ::testing::Test {
protected:
    // Relay up on host with the list, the switch echoing claims.
    void StartRelay(const std::string& allowed, const std::string& host = "127.0.0.1", RelayCallbacks callbacks = {})
    {
        UseHost(1, "127.0.0.1", peer.port(), 0);
        SetInboundHostName(host);
        inboundPort = FindFreeListenPort(host.c_str(), inboundPort, nullptr);
        SetInboundPort(inboundPort);
        SetInboundAllowedClients(allowed);
        relay = std::make_unique<RelayRun>(std::move(callbacks));
        ASSERT_TRUE(relay->WaitReady()) << NetLog();
    }

    // True when the client's claim came back from the switch.
    bool Served(InboundClient& client, const std::string& tag)
    {
        client.SendClaim(Tuq12(tag), SampleClaim(tag));
        auto reply = client.ReadReply();
        return reply && reply->data == "RSP:" + SampleClaim(tag);
    }

    SwitchPeer peer{SwitchPeer::Echo()};
    std::unique_ptr<RelayRun> relay;
};

} // namespace

TEST_F(AllowedClientsTest, ListedClientIsServedOthersAreClosedBeforeAnythingIsRead)
{
    StartRelay("127.0.0.2, 10.0.0.0/8");
    InboundClient listed(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.2");
    EXPECT_TRUE(Served(listed, "listed"));

    for (int knock = 0; knock < 2; ++knock) {
        InboundClient stranger(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.3");
        stranger.SendClaim(Tuq12("stranger"), SampleClaim("stranger"));
        EXPECT_TRUE(stranger.WaitClosed());
    }
    EXPECT_TRUE(AwaitLog("Refused connection from 127.0.0.3: not in InboundAllowedClients."));
    // The listed client is served after the refusals, and nothing of the
    // stranger's reached the switch.
    EXPECT_TRUE(Served(listed, "again"));
    EXPECT_EQ(peer.requests().size(), 2u);
    std::string log = NetLog();
    EXPECT_EQ(CountOf(log, "Refused connection from 127.0.0.3"), 1u) << log;
    EXPECT_EQ(log.find("Accepted new connection") , log.rfind("Accepted new connection")) << log;
}

TEST_F(AllowedClientsTest, IPv6ListenerServesAClientOnIPv6Loopback)
{
    if (!HasIPv6Loopback())
        GTEST_SKIP() << kNoIPv6Loopback;
    StartRelay("::1", "::1");
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false, "::1");
    EXPECT_TRUE(Served(client, "six"));
    EXPECT_TRUE(LogHas(") (::1)")) << NetLog();
}

// On :: the IPv4 clients come in too, matched against the IPv4 entries and
// named as IPv4.
TEST_F(AllowedClientsTest, DualStackListenerMatchesIPv4ClientsAgainstIPv4Entries)
{
    if (!HasIPv6Loopback())
        GTEST_SKIP() << kNoIPv6Loopback;
    StartRelay("127.0.0.2", "::");
    InboundClient listed(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.2");
    EXPECT_TRUE(Served(listed, "four"));
    EXPECT_TRUE(LogHas(") (127.0.0.2)")) << NetLog();
    for (const char* stranger : {"127.0.0.3", "::1"}) {
        InboundClient refused(inboundPort, InboundFraming::TuqHeader, false, stranger);
        EXPECT_TRUE(refused.WaitClosed()) << stranger;
        EXPECT_TRUE(AwaitLog(std::string("Refused connection from ") + stranger + ": not in InboundAllowedClients."));
    }
}

// With the network log off a refusal is told all the same: in the general
// log and to the user, once a minute per address; each one is counted.
TEST_F(AllowedClientsTest, RefusalIsToldWithTheNetworkLogOff)
{
    SetEnableNetworkDebugMessages(false);
    const std::string generalLog = home.path() + "/general.log";
    LogInto(generalLog);
    std::mutex toldMutex;
    std::vector<std::string> told;
    RelayCallbacks callbacks;
    callbacks.OnRefusedClient = [&](const std::string& sentence) {
        std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(sentence);
    };
    const uint64_t before = ProcessClaimCounters().Snapshot().refusedConnections;
    StartRelay("127.0.0.2", "127.0.0.1", std::move(callbacks));

    for (int knock = 0; knock < 2; ++knock) {
        InboundClient stranger(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.3");
        EXPECT_TRUE(stranger.WaitClosed());
    }
    const std::string line = "Refused connection from 127.0.0.3: not in InboundAllowedClients.";
    EXPECT_EQ(ProcessClaimCounters().Snapshot().refusedConnections - before, 2u);
    EXPECT_EQ(CountOf(ReadWholeFile(generalLog), line), 1u) << ReadWholeFile(generalLog);
    {
        std::lock_guard<std::mutex> lock(toldMutex);
        EXPECT_EQ(told, std::vector<std::string>{line});
    }
    EXPECT_EQ(NetLog(), "");
    SetLogSettings({});
}

// A pass woken only by refused clients writes no line of its own, so that
// a flood of them cannot fill the network log.
TEST_F(AllowedClientsTest, PassesThatOnlyRefuseWriteNoLoopLines)
{
    StartRelay("127.0.0.2");
    ASSERT_TRUE(AwaitLog("Calling mxSelect()"));
    const size_t start = NetLog().size();
    for (int knock = 0; knock < 3; ++knock) {
        InboundClient stranger(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.3");
        EXPECT_TRUE(stranger.WaitClosed());
    }
    InboundClient listed(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.2");
    EXPECT_TRUE(Served(listed, "after"));

    // The limited refusal line, then the lines of the pass that lets the
    // listed client in.
    const std::string log = NetLog();
    const std::string refusing = log.substr(start, log.find("Accepted new connection", start) - start);
    EXPECT_EQ(CountOf(refusing, "\n"), 2u) << refusing;
    EXPECT_EQ(CountOf(refusing, "Refused connection from 127.0.0.3: not in InboundAllowedClients."), 1u) << refusing;
    EXPECT_EQ(CountOf(refusing, "mxSelect() returned dataCount = 1"), 1u) << refusing;
}

TEST_F(AllowedClientsTest, EmptyListLetsAnyoneIn)
{
    StartRelay("");
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.3");
    EXPECT_TRUE(Served(client, "anyone"));
}

// The main window's own link is let in whatever the list says; a list that
// cannot be read lets in nobody else.
TEST_F(AllowedClientsTest, OwnLinkIsLetInWhenTheListCannotBeRead)
{
    StartRelay("127.0.0.1 pharmacy-pc");
    EXPECT_TRUE(AwaitLog("mxOpen(): InboundAllowedClients: 'pharmacy-pc' is neither an address nor an address "
                         "prefix (such as 192.168.1.0/24). Only Corvane's own window is let in."));
    InboundClient stranger(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.1");
    EXPECT_TRUE(stranger.WaitClosed());

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketAddress local;
    ResolveSocketAddress("127.0.0.1", 0, &local);
    ASSERT_EQ(bind(fd, local.Get(), local.length), 0);
    getsockname(fd, local.Get(), &local.length);
    AddOwnLink(local.Mapped(), static_cast<uint16_t>(local.Port()));
    close(fd);
    InboundClient own(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.1", local.Port());
    EXPECT_TRUE(Served(own, "own"));
    RemoveOwnLink(local.Mapped(), static_cast<uint16_t>(local.Port()));
}

namespace {

class PartialFrameTest : public RelayTestBase, public ::testing::TestWithParam<int> {};

} // namespace

// A claim cut short can never be answered so that the client knows which it
// was: the idle time closes its connection, without a reply, and the log
// says how much of it came.
TEST_P(PartialFrameTest, IsClosedAfterTheIdleTimeWithoutAReply)
{
    SetOutboundOverallTimeout(1);
    SetInboundIdleTimeout(2);
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    const int cut = GetParam();
    std::string frame = client.Frame(Tuq12("cut"), SampleClaim("cut"));
    client.SendRaw(frame.substr(0, static_cast<size_t>(cut)));
    EXPECT_FALSE(client.ReadReply());
    EXPECT_TRUE(AwaitLog("Socket Timeout, State(1)")) << NetLog();
    EXPECT_FALSE(LogHas("Tx Timeout"));
    EXPECT_TRUE(peer.requests().empty());
    const std::string came = cut < kTuqHeaderSize
                                 ? "header " + std::to_string(cut) + " of 16 bytes"
                                 : "data " + std::to_string(cut - kTuqHeaderSize) + " of " +
                                       std::to_string(SampleClaim("cut").size()) + " bytes";
    EXPECT_TRUE(LogHas(" cut short(")) << NetLog();
    EXPECT_TRUE(LogHas("): " + came)) << NetLog();
}

// Part of the header, and the header with part of the data.
INSTANTIATE_TEST_SUITE_P(Cuts, PartialFrameTest, ::testing::Values(4, 24));

TEST_F(RelayTest, ClaimDeliveredInPiecesIsAssembled)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    std::string frame = client.Frame(Tuq12("pieces"), SampleClaim());
    client.SendRaw(frame.substr(0, 4));
    ASSERT_TRUE(AwaitLog("Header - got 4 of 16 bytes"));
    client.SendRaw(frame.substr(4, 20));
    ASSERT_TRUE(AwaitLog("Data - got 8 of"));
    client.SendRaw(frame.substr(24));

    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim());
    relay.Stop();
    ASSERT_TRUE(relay.WaitEnded());
    std::string log = NetLog();
    EXPECT_EQ(log.find("rtnSeqno(pieces      )"), log.rfind("rtnSeqno(pieces      )"));
}

TEST_F(RelayTest, PipelinedClaimsAreAnsweredInTheSwitchOrder)
{
    // The switch holds the first request and answers the second one first.
    std::optional<UpstreamRequest> held;
    SwitchPeer peer([&held](SwitchConnection& c, const UpstreamRequest& r) {
        if (!held) {
            held = r;
            return;
        }
        c.Reply(r.sequence, "second answer");
        c.Reply(held->sequence, "first answer");
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetInboundSocketFormat(0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::MxSock, false);

    client.SendRaw(client.Frame("00000011", SampleClaim("A")) + client.Frame("00000022", SampleClaim("B")));
    auto first = client.ReadReply();
    auto second = client.ReadReply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->data, "second answer");
    EXPECT_EQ(first->header.substr(10, 8), "00000022");
    EXPECT_EQ(second->data, "first answer");
    EXPECT_EQ(second->header.substr(10, 8), "00000011");
}

TEST_F(RelayTest, ClaimBeginningWithTheEndOfAnEarlierOneIsAssembled)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    // The first claim and 5 bytes of the second come in one piece.
    std::string second = client.Frame(Tuq12("second"), SampleClaim("second"));
    client.SendRaw(client.Frame(Tuq12("first"), SampleClaim("first")) + second.substr(0, 5));
    auto first = client.ReadReply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, "RSP:" + SampleClaim("first"));
    ASSERT_TRUE(AwaitLog("Header - got 5 of 16 bytes"));
    client.SendRaw(second.substr(5));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.substr(4), Tuq12("second"));
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim("second"));
}

TEST_F(RelayTest, FrameSizeLimit)
{
    SwitchPeer peer(SwitchPeer::Echo(""));
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());

    InboundClient largest(inboundPort, InboundFraming::TuqHeader, false);
    std::string claim = SampleClaim() + std::string(kMaxFrameData - SampleClaim().size(), 'x');
    largest.SendClaim(Tuq12("max"), claim);
    auto reply = largest.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data.size(), static_cast<size_t>(kMaxFrameData));

    InboundClient tooLong(inboundPort, InboundFraming::TuqHeader, false);
    tooLong.SendRaw(BuildLengthHeader16(Tuq12("big"), kMaxFrameData + 1));
    EXPECT_TRUE(tooLong.WaitClosed());
    ASSERT_TRUE(AwaitLog("Claim too long(8193)"));
    EXPECT_TRUE(LogHas("   mxSockRead() Error: Data Length(8193) exceeded 8192 bytes."));
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(RelayTest, ZeroLengthClaimEndsTheConnection)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetInboundSocketFormat(0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::MxSock, false);
    client.SendRaw(BuildClaimHeader(5, 0));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(AwaitLog("    Socket Disconnected("));
}

TEST_F(RelayTest, DeadlineAnswersTuq06AndTheLateResponseIsDropped)
{
    SetOutboundOverallTimeout(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    SwitchPeer peer([released](SwitchConnection& c, const UpstreamRequest& r) {
        released.wait_for(std::chrono::seconds(30));
        c.Reply(r.sequence, "late");
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("slow"), SampleClaim());
    auto reply = client.ReadReply();
    release.set_value();
    ASSERT_TRUE(IsErrorReply(reply, "TUQ06 PROCESSOR TIMED OUT"));
    EXPECT_TRUE(AwaitLog("Possible timeout."));
}

TEST_F(RelayTest, UnmatchedResponseChangesNothing)
{
    SwitchPeer peer([](SwitchConnection& c, const UpstreamRequest& r) {
        c.Reply("999999999   ", "stray");
        c.Reply(r.sequence, "real");
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("m"), SampleClaim());
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, "real");
    EXPECT_TRUE(LogHas("   CLIENT Read unmatched SEQNO(99999999) Possible timeout."));
}

TEST_F(RelayTest, IdleConnectionIsClosed)
{
    SetInboundIdleTimeout(1);
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(AwaitLog("Socket Timeout, State(0)"));
}

TEST_F(RelayTest, IdleDeadlineCountsFromTheLastResponse)
{
    SetInboundIdleTimeout(2);
    Gate answer;
    SwitchPeer peer(EchoOnceOpen(answer));
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient busy(inboundPort, InboundFraming::TuqHeader, false);
    busy.SendClaim(Tuq12("slow"), SampleClaim("slow"));
    ASSERT_TRUE(peer.WaitForRequests(1));
    // A connection accepted later than the busy one shows when the idle time
    // since the busy one's accept has passed.
    InboundClient idle(inboundPort, InboundFraming::TuqHeader, false);
    ASSERT_TRUE(idle.WaitClosed());
    answer.Open();

    ASSERT_TRUE(busy.ReadReply());
    busy.SendClaim(Tuq12("next"), SampleClaim("next"));
    auto reply = busy.ReadReply();
    ASSERT_TRUE(reply) << NetLog();
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim("next"));
    EXPECT_TRUE(busy.WaitClosed());
}

TEST_F(RelayTest, PipelinedClaimsAreAllAnsweredBeforeTheConnectionCloses)
{
    UseUnreachableSwitch();
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    // The largest claim fills the first receive: the second claim starts in
    // the relay's hands and ends in the socket, the third is all in the socket.
    client.SendRaw(client.Frame(Tuq12("one"), LargestClaim("one")) + client.Frame(Tuq12("two"), SampleClaim("two")) +
                   client.Frame(Tuq12("three"), SampleClaim("three")));
    for (const char* tag : {"one", "two", "three"}) {
        auto reply = client.ReadReply();
        ASSERT_TRUE(IsErrorReply(reply, "TUQ07 PROCESSOR UNAVAILABLE")) << tag << "\n" << NetLog();
        EXPECT_EQ(reply->header.substr(4), Tuq12(tag));
    }
    EXPECT_TRUE(client.WaitClosed());
}

namespace {

struct GarbageCase {
    const char* name;
    int inboundFormat;
    std::string garbage;
    std::string failureLine;
};

class GarbageAfterClaim : public RelayTest, public ::testing::WithParamInterface<GarbageCase> {};

} // namespace

// The claim was paid at the switch: its answer is written before the
// connection closes, and nothing after the garbage is read.
TEST_P(GarbageAfterClaim, ClaimIsAnsweredThenTheConnectionCloses)
{
    const GarbageCase& c = GetParam();
    std::string netLog = home.path() + "/net.log";
    SwitchPeer peer([&](SwitchConnection& connection, const UpstreamRequest& r) {
        WaitFor([&] { return ReadWholeFile(netLog).find(c.failureLine) != std::string::npos; });
        connection.Reply(r.sequence, "RSP:" + r.data);
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetInboundSocketFormat(c.inboundFormat);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundFraming framing = c.inboundFormat >= 2 ? InboundFraming::TuqHeader : InboundFraming::MxSock;
    InboundClient client(inboundPort, framing, false);
    const std::string sequence = framing == InboundFraming::TuqHeader ? Tuq12("paid") : "00000077";

    client.SendRaw(client.Frame(sequence, SampleClaim("paid")) + c.garbage +
                   client.Frame(sequence, SampleClaim("after")));
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << NetLog();
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim("paid"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_FALSE(LogHas("CLIENT Read unmatched SEQNO"));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, GarbageAfterClaim,
    ::testing::Values(GarbageCase{"TooLong", 2, BuildLengthHeader16(Tuq12("junk"), kMaxFrameData + 1),
                                  "Claim too long(8193)"},
                      GarbageCase{"NoLength", 0, "GARBAGE GARBAGE GARBAGE!", "    Socket Disconnected("},
                      GarbageCase{"NegativeLength", 0, "0100000540ABCDEFGH-00005", "    Socket Reset("}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return info.param.name; });

// A claim must come whole within the idle time of its first byte: a client
// that keeps sending a byte now and then does not hold the connection.
TEST_F(RelayTest, ClaimDrippedAByteAtATimeIsCutShort)
{
    SetInboundIdleTimeout(2);
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    // Each byte follows a pause in which the relay may close the connection:
    // the whole frame would take far longer than the idle time.
    const std::string claim = SampleClaim("drip");
    const std::string frame = client.Frame(Tuq12("drip"), claim);
    size_t sent = 0;
    bool closed = false;
    while (!closed && sent < frame.size()) {
        client.SendRaw(frame.substr(sent++, 1));
        closed = client.WaitClosed(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(closed);
    EXPECT_LT(sent, frame.size());
    EXPECT_TRUE(AwaitLog("Socket Timeout, State(1)"));
    const std::regex line("    Claim from 127\\.0\\.0\\.1:[0-9]+ cut short\\([0-9]+\\): (header [0-9]+ of 16|data [0-9]+ of " +
                          std::to_string(claim.size()) + ") bytes");
    EXPECT_TRUE(std::regex_search(NetLog(), line)) << NetLog();
    EXPECT_TRUE(peer.requests().empty());
    ExpectCountedOnce(before, ClaimSource::Socket, "unknown", "");
}

namespace {

// How a claim is cut short: the client closes halfway, or it stops halfway
// after a TUQ07 (the connection then closes once the client is quiet).
struct CutShortCase {
    const char* name;
    bool switchDown;
    std::string lastLine;  // the relay's line for the connection's end
};

class ClaimCutShort : public RelayTestBase, public ::testing::TestWithParam<CutShortCase> {
protected:
    TestJournal journal{home.path() + "/journal.sqlite3"};
};

} // namespace

// Such a claim can get no answer: it is named in the log (with how much of it
// came, never its bytes), journaled and counted as a claim without one.
TEST_P(ClaimCutShort, IsNamedJournaledAndCounted)
{
    const CutShortCase& c = GetParam();
    SwitchPeer peer(SwitchPeer::Echo());
    if (c.switchDown) {
        UseUnreachableSwitch();
    } else {
        UseHost(1, "127.0.0.1", peer.port(), 0);
    }
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    const std::string claim = JournalClaim("0000009");
    {
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        const std::string frame = client.Frame(Tuq12("cut"), claim);
        if (c.switchDown) {
            client.SendClaim(Tuq12("whole"), JournalClaim("0000001"));
            ASSERT_TRUE(IsErrorReply(client.ReadReply(), "TUQ07 PROCESSOR UNAVAILABLE"));
        }
        client.SendRaw(frame.substr(0, 24));
        ASSERT_TRUE(AwaitLog("Data - got 8 of")) << NetLog();
        if (c.switchDown) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }
    const std::string came = "data 8 of " + std::to_string(claim.size()) + " bytes";
    ASSERT_TRUE(AwaitLog(c.lastLine)) << NetLog();
    EXPECT_TRUE(LogHas(" cut short(")) << NetLog();
    EXPECT_TRUE(LogHas("): " + came)) << NetLog();
    EXPECT_TRUE(peer.requests().empty());

    // The claim answered before it, if any, has the first row.
    const size_t rowsDue = c.switchDown ? 2 : 1;
    std::vector<JournalRow> rows;
    ASSERT_TRUE(WaitFor([&] {
        rows = journal.Rows();
        return rows.size() == rowsDue && !rows.back().delivery.empty();
    }, 30));
    const JournalRow& row = rows.back();
    EXPECT_EQ(row.source, "socket");
    EXPECT_EQ(row.detail.rfind("127.0.0.1:", 0), 0u) << row.detail;
    EXPECT_EQ(row.outcome, "unknown");
    EXPECT_EQ(row.rx, "");
    EXPECT_EQ(row.delivery, "not read whole: " + came + " came");
    const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
    EXPECT_EQ(after.Claims(ClaimSource::Socket, ClaimOutcome::Unknown) -
                  before.Claims(ClaimSource::Socket, ClaimOutcome::Unknown), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClaimCutShort,
    ::testing::Values(CutShortCase{"ClientCloses", false, "    Socket Disconnected("},
                      CutShortCase{"ClientStopsAfterATuq07", true, "Socket quiet for a second after TUQ07"}),
    [](const ::testing::TestParamInfo<CutShortCase>& info) { return info.param.name; });

// A claim not whole in time behind one at the switch: the first still gets
// its answer, the late one is named, and the connection then closes.
TEST_F(RelayTest, LateClaimBehindOneAtTheSwitchIsCutShortAfterItsAnswer)
{
    SetInboundIdleTimeout(1);
    Gate answer;
    SwitchPeer peer(EchoOnceOpen(answer));
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    const std::string late = client.Frame(Tuq12("late"), SampleClaim("late"));
    client.SendRaw(client.Frame(Tuq12("first"), SampleClaim("first")) + late.substr(0, 10));
    ASSERT_TRUE(peer.WaitForRequests(1));
    ASSERT_TRUE(AwaitLog("Claim Timeout: not whole within the idle time")) << NetLog();
    EXPECT_TRUE(LogHas("): header 10 of 16 bytes")) << NetLog();
    answer.Open();

    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << NetLog();
    EXPECT_EQ(reply->data, "RSP:" + SampleClaim("first"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(peer.requests().size(), 1u);
}
