#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "config/settings.h"
#include "recording_notifier.h"
#include "relay_fixture.h"
#include "sim_support.h"
#include "test_logs.h"


// A reload (SIGHUP) restarts a running socket-port relay with the settings
// as they are now, after the claims it holds have been answered.
TEST(DispatchControllerReloadTest, RelayRestartsOnTheNewPortAfterAnsweringTheClaimInFlight)
{
    TestHome home;
    LogInto(home.path() + "/log.txt", home.path() + "/net.txt");
    // A switch that never answers: the claim stays in flight until the
    // relay's own time-out answers it.
    sim::ToolProcess tuqSwitch("tuq-switch-sim", {"--port", "0", "--no-answer", "--twofish"});
    const std::uint16_t switchPort = tuqSwitch.waitForListening();
    ASSERT_NE(switchPort, 0);
    const int oldPort = sim::UnusedLoopbackPort();
    SetDataSourceSocketPort();
    SetInboundHostName("127.0.0.1");
    SetInboundPort(oldPort);
    SetInboundSocketFormat(2);
    SetEnableNetwork1(true);
    SetOutboundHostName1("127.0.0.1");
    SetOutboundPort1A(switchPort);
    SetOutboundOverallTimeout(3);
    SetOutboundPort1B(0);
    SetEnableOutboundTwofishSecurity(true);
    SetSystemID("OLDID");
    HeadlessView view;
    RecordingNotifier notifier;
    DispatchController controller(view, notifier);
    ASSERT_TRUE(controller.OpenDataSource());

    InboundClient early(oldPort, InboundFraming::TuqHeader, false);
    ASSERT_TRUE(early.connected());
    early.SendClaim(Tuq12("EARLY"), SampleClaim("E"));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(home.path() + "/net.txt").find("REQ(") != std::string::npos; }));

    // New settings; the new relay finds no switch, so its reject shows the
    // SystemID it was started with.
    const int newPort = sim::UnusedLoopbackPort();
    SetInboundPort(newPort);
    SetSystemID("NEWID");
    SetOutboundPort1A(sim::UnusedLoopbackPort());
    controller.ReloadDataSource();

    std::optional<InboundClient::Reply> answer = early.ReadReply();
    ASSERT_TRUE(answer) << ReadWholeFile(home.path() + "/net.txt");
    EXPECT_NE(answer->data.find("TUQ06 PROCESSOR TIMED OUT (OLDID)"), std::string::npos) << answer->data;

    ASSERT_TRUE(WaitFor([&] { return InboundClient(newPort, InboundFraming::TuqHeader, false).connected(); }))
        << ReadWholeFile(home.path() + "/log.txt");
    EXPECT_FALSE(InboundClient(oldPort, InboundFraming::TuqHeader, false).connected());
    InboundClient late(newPort, InboundFraming::TuqHeader, false);
    late.SendClaim(Tuq12("LATE"), SampleClaim("L"));
    answer = late.ReadReply();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->data.find("TUQ07 PROCESSOR UNAVAILABLE (NEWID)"), std::string::npos) << answer->data;

    controller.CloseDataSource();
    EXPECT_FALSE(controller.HasRelayThread());
}
