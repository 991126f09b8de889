#include "relay_fixture.h"
#include "switch_peer.h"

#include "base/own_links.h"

#include <gtest/gtest.h>

namespace {

class AllowedClientsTest : public RelayTestBase, public ::testing::Test {
protected:
    // Relay up with the list, the switch echoing claims.
    void StartRelay(const std::string& allowed)
    {
        UseHost(1, "127.0.0.1", peer.port(), 0);
        SetInboundAllowedClients(allowed);
        relay = std::make_unique<RelayRun>();
        ASSERT_TRUE(relay->WaitReady());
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
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    AddOwnLink(local.sin_addr.s_addr, local.sin_port);
    close(fd);
    InboundClient own(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.1", ntohs(local.sin_port));
    EXPECT_TRUE(Served(own, "own"));
    RemoveOwnLink(local.sin_addr.s_addr, local.sin_port);
}

namespace {

class PartialFrameTest : public RelayTestBase, public ::testing::TestWithParam<int> {};

} // namespace

// A claim cut short can never be answered so that the client knows which it
// was: the idle time closes its connection, without a reply.
TEST_P(PartialFrameTest, IsClosedAfterTheIdleTimeWithoutAReply)
{
    SetOutboundOverallTimeout(1);
    SetInboundIdleTimeout(2);
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);

    std::string frame = client.Frame(Tuq12("cut"), SampleClaim("cut"));
    client.SendRaw(frame.substr(0, static_cast<size_t>(GetParam())));
    EXPECT_FALSE(client.ReadReply());
    EXPECT_TRUE(AwaitLog("Socket Timeout, State(1)")) << NetLog();
    EXPECT_FALSE(LogHas("Tx Timeout"));
    EXPECT_TRUE(peer.requests().empty());
}

// Part of the header, and the header with part of the data.
INSTANTIATE_TEST_SUITE_P(Cuts, PartialFrameTest, ::testing::Values(4, 24));
