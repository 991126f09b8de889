/*
 * Checks how a relay that opens its upstream TLS connection only when a claim needs one copes with
 * a host that accepts TCP but never finishes the handshake. Each test sets up hosts through the
 * fixture, starts a RelayRun and drives InboundClient connections. It then checks the replies and
 * the order and counts of lines in the network log. HungHost's accept count shows how many connect
 * attempts actually reached the hung host.
 */
#include "hung_host.h"
#include "relay_fixture.h"
#include "tls_switch.h"

#include "base/format_text.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A relay that opens its switch connection for the claims that need one,
// over TLS, so that a host that hangs holds up the handshake.
class UpstreamConnectTest : public RelayTestBase, public ::testing::Test {
protected:
    // certs is built from home, which belongs to the RelayTestBase base and so exists before this
    // initializer runs; UseTestTls in the body needs certs already made.
    UpstreamConnectTest() : certs(MakeTestCerts(home.path()))
    {
        SetDataSourceType("SocketPort");
        SetPersistentOutboundConnection(false);
        UseTestTls(certs);
        // Five seconds bounds how long one hung handshake can hold host 1 before the relay gives
        // up on it; the second test lowers this to three.
        SetOutboundConnectTimeout(5);
    }

    // Where text first stands in the network log, npos when it does not.
    size_t LogPosition(const std::string& text) const { return NetLog().find(text); }

    TestCerts certs;
};

} // namespace

TEST_F(UpstreamConnectTest, HungHostIsPassedOverWhileTheLoopServesOthers)
{
    HungHost hung;
    SwitchPeer good(SwitchPeer::Echo("H2:"), TlsPeerOptions(certs));
    UseHost(1, "127.0.0.1", hung.port(), 0);
    UseHost(2, "127.0.0.1", good.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());

    InboundClient first(inboundPort, InboundFraming::TuqHeader, false);
    InboundClient second(inboundPort, InboundFraming::TuqHeader, false);
    first.SendClaim(Tuq12("a"), SampleClaim("a"));
    // Waiting for the accept makes sure claim b arrives while host 1's handshake is under way, not
    // before the first dial starts.
    ASSERT_TRUE(WaitFor([&] { return hung.accepted() == 1; }));
    second.SendClaim(Tuq12("b"), SampleClaim("b"));
    auto replyA = first.ReadReply();
    auto replyB = second.ReadReply();
    ASSERT_TRUE(replyA && replyB) << NetLog();
    EXPECT_EQ(replyA->data, "H2:" + SampleClaim("a"));
    EXPECT_EQ(replyB->data, "H2:" + SampleClaim("b"));
    // The second claim was read while the handshake with host 1 still hung.
    size_t readB = LogPosition("rtnSeqno(b ");
    size_t hostOneTimedOut = LogPosition("mxTryConnect() Timeout in SSL_connect loop (127.0.0.1)");
    ASSERT_NE(hostOneTimedOut, std::string::npos) << NetLog();
    // Comparing log positions shows the relay read claim b before host 1's timeout was logged, so
    // the connect loop kept serving other clients during the hang.
    EXPECT_LT(readB, hostOneTimedOut) << NetLog();
    EXPECT_TRUE(LogHas(FormatText("mxClientConnect() 127.0.0.1:%d is passed over until ", hung.port())));

    // Later claims go straight to host 2.
    for (const char* tag : {"c", "d"}) {
        InboundClient next(inboundPort, InboundFraming::TuqHeader, false);
        next.SendClaim(Tuq12(tag), SampleClaim(tag));
        auto reply = next.ReadReply();
        ASSERT_TRUE(reply) << NetLog();
        EXPECT_EQ(reply->data, "H2:" + SampleClaim(tag));
    }
    // Still one accept: claims c and d never dial host 1 while it is passed over.
    EXPECT_EQ(hung.accepted(), 1);
    // c and d each meet host 1 while it is passed over and move on, giving exactly two such lines.
    EXPECT_EQ(CountOf(NetLog(), FormatText("127.0.0.1:%d passed over; trying the next", hung.port())), 2u)
        << NetLog();
}

TEST_F(UpstreamConnectTest, ClaimsWaitingOnAHungHostAloneAreAnsweredTogether)
{
    // Twenty claims leave room for the bound below: fewer than 20 / 4 = 5 accepts means the claims
    // shared attempts instead of each dialling.
    constexpr int kClients = 20;
    HungHost hung;
    UseHost(1, "127.0.0.1", hung.port(), 0);
    // Set after the constructor's 5, so each attempt here gives up after 3 seconds.
    SetOutboundConnectTimeout(3);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());

    std::vector<std::unique_ptr<InboundClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<InboundClient>(inboundPort, InboundFraming::TuqHeader, false));
        clients.back()->SendClaim(Tuq12(std::to_string(i)), SampleClaim(std::to_string(i)));
    }
    for (auto& client : clients)
        EXPECT_TRUE(IsErrorReply(client->ReadReply(60), "TUQ07 PROCESSOR UNAVAILABLE")) << NetLog();
    // One attempt served the claims that came while it hung; a claim read
    // after it failed may make one more.
    EXPECT_LT(hung.accepted(), kClients / 4) << NetLog();
}

TEST_F(UpstreamConnectTest, EveryHostPassedOverIsTriedAgainForTheNextClaim)
{
    // Plain TCP makes the closed port fail at connect, with no handshake involved.
    SetEnableOutboundSSLCommunications(false);
    const int closed = ClosedPort();
    UseHost(1, "127.0.0.1", closed, 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    for (const char* tag : {"a", "b"}) {
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        client.SendClaim(Tuq12(tag), SampleClaim(tag));
        EXPECT_TRUE(IsErrorReply(client.ReadReply(), "TUQ07 PROCESSOR UNAVAILABLE")) << NetLog();
    }
    std::string log = NetLog();
    // Two failures, one per claim, show the only host is dialled again for b although a left it
    // passed over; the retry-all line appears just once, for b.
    EXPECT_EQ(CountOf(log, FormatText("mxClientConnect() Failed PortA(%d) on Host1(127.0.0.1)", closed)), 2u) << log;
    EXPECT_EQ(CountOf(log, "mxClientConnect() Every host is passed over; trying them all again"), 1u) << log;
    EXPECT_NE(log.find(FormatText("mxClientConnect() 127.0.0.1:%d is passed over until ", closed)), std::string::npos);
}
