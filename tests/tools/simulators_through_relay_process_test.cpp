// The whole socket path: pharmacy-sim -> relay thread -> tuq-switch-sim.
#include "ipv6_loopback.h"
#include "relay_fixture.h"
#include "sim_support.h"

#include <gtest/gtest.h>

namespace {

using namespace sim;

// One path through the relay: how pharmacy-sim frames its claims inbound, and whether the relay
// and the switch use Twofish outbound.
struct PathCase {
    int inboundFormat;  // 0/1 MxSock, 2/3 Tuq Header; odd with Twofish
    bool outboundTwofish;
    const char* ncpdpVersion = "5.1";  // the switch answers in it; the relay passes it on untouched
};

// Relay settings come from RelayTestBase, the cases from PathCase.
class SimulatorsThroughRelay : public RelayTestBase, public ::testing::TestWithParam<PathCase> {};

TEST_P(SimulatorsThroughRelay, EveryClaimGetsItsPaidResponse)
{
    const PathCase c = GetParam();
    // The switch uses Twofish exactly when the relay is set to send with it.
    ToolProcess sim("tuq-switch-sim", c.outboundTwofish ? QStringList{"--port", "0", "--twofish"}
                                                        : QStringList{"--port", "0"});
    std::uint16_t switchPort = sim.waitForListening();
    ASSERT_NE(switchPort, 0);
    // The relay's host 1 is the switch, on the port it reported.
    UseHost(1, "127.0.0.1", switchPort, 0);
    SetInboundSocketFormat(c.inboundFormat);
    SetEnableOutboundTwofishSecurity(c.outboundTwofish);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());

    QStringList args{"--port", QString::number(inboundPort), "--framing", c.inboundFormat >= 2 ? "tuq" : "mxsock",
                     "--connections", "3", "--claims", "5", "--expect-paid", "--ncpdp-version", c.ncpdpVersion};
    // Odd formats are the Twofish variants of the inbound framing.
    if (c.inboundFormat % 2 == 1)
        args << "--twofish";
    ToolProcess pharmacy("pharmacy-sim", args);
    EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();
    // 3 connections × 5 claims = 15, all of them paid.
    EXPECT_TRUE(pharmacy.output().startsWith("claims=15 ok=15 failed=0 ")) << pharmacy.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Framings, SimulatorsThroughRelay,
                         ::testing::Values(PathCase{0, false}, PathCase{1, false}, PathCase{2, false},
                                           PathCase{3, true}, PathCase{2, true, "D.0"}, PathCase{2, true, "F6"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             // Names drop the dot from the version and leave out 5.1: {2, true,
                             // "D.0"} becomes Format2OutboundTwofishD0.
                             std::string version = info.param.ncpdpVersion;
                             std::erase(version, '.');
                             return "Format" + std::to_string(info.param.inboundFormat)
                                 + (info.param.outboundTwofish ? "OutboundTwofish" : "Plain")
                                 + (version == "51" ? "" : version);
                         });

// Every part on ::1: the simulators take IPv6 addresses as the relay does.
TEST_F(RelayTest, SimulatorsAndRelayOnIPv6Loopback)
{
    // Skipped, not failed, where the machine has no ::1.
    if (!HasIPv6Loopback())
        GTEST_SKIP() << kNoIPv6Loopback;
    ToolProcess sim("tuq-switch-sim", {"--host", "::1", "--port", "0"});
    std::uint16_t switchPort = sim.waitForListening();
    ASSERT_NE(switchPort, 0) << sim.output().toStdString();
    // The simulator prints the IPv6 address in brackets.
    EXPECT_TRUE(sim.output().startsWith("listening on [::1]:")) << sim.output().toStdString();
    UseHost(1, "::1", switchPort, 0);
    SetInboundHostName("::1");
    // The inbound port is chosen again on ::1, with the search starting at the fixture's port.
    inboundPort = FindFreeListenPort("::1", inboundPort, nullptr);
    SetInboundPort(inboundPort);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady()) << NetLog();

    ToolProcess pharmacy("pharmacy-sim", {"--host", "::1", "--port", QString::number(inboundPort), "--framing",
                                          "tuq", "--claims", "3", "--expect-paid"});
    EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();
    EXPECT_TRUE(pharmacy.output().startsWith("claims=3 ok=3 failed=0 ")) << pharmacy.output().toStdString();
}

}  // namespace
