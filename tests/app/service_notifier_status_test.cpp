#include "app/service_notifier.h"

#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "notify_socket.h"
#include "recording_notifier.h"
#include "relay_fixture.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// systemd listens on a socket of the test's home.
class ServiceStatusLineTest : public RelayTestBase, public ::testing::Test {
protected:
    ServiceStatusLineTest()
    {
        SetEnableOutboundSSLCommunications(false);
        SetEnableOutboundTwofishSecurity(true);
        environment.set("NOTIFY_SOCKET", notifyPath);
    }

    const std::string notifyPath = home.path() + "/notify";
    NotifySocket systemd{notifyPath};
    ScopedEnvironment environment;
    HeadlessView view;
    RecordingNotifier notifier;
};

} // namespace

// READY=1 says what Corvane serves, even when no status text follows the
// start (a socket-port relay shows none).
TEST_F(ServiceStatusLineTest, ReadyComesWithWhatTheDataSourceServes)
{
    // The kernel completes a connection to a listening port by itself.
    QTcpServer switchHost;
    ASSERT_TRUE(switchHost.listen(QHostAddress::LocalHost, 0));
    UseHost(1, "127.0.0.1", switchHost.serverPort(), 0);
    const std::string mask = home.path() + "/claims/*.clm";
    const struct {
        const char* name;
        void (*choose)();
        std::string ready;
    } cases[] = {
        {"socket port", SetDataSourceSocketPort,
         "READY=1\nSTATUS=Serving claims on 127.0.0.1:" + std::to_string(inboundPort) + " (socket port)"},
        {"claim files", SetDataSourceFile, "READY=1\nSTATUS=Serving claims from " + mask + " (claim files)"},
    };
    SetClaimFileMask(mask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.choose();
        const size_t before = systemd.Messages().size();
        DispatchController controller(view, notifier);
        ServiceNotifier service(controller);

        ASSERT_TRUE(controller.OpenDataSource());
        EXPECT_EQ(systemd.Messages().find(c.ready + "\n\n", before), before) << systemd.Messages();
        controller.CloseDataSource();
        EXPECT_TRUE(WaitFor([&] { return !controller.HasRelayThread(); }));
        // The relay's handle goes with deleteLater; its thread is joined then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Each change of the data source's state reaches systemd, also when no
// status text changes with it.
TEST_F(ServiceStatusLineTest, StateChangesWithoutAStatusTextAreSent)
{
    SetDataSourceFile();
    SetClaimFileMask(home.path() + "/*.clm");
    UseHost(1, "127.0.0.1", ClosedPort(), 0);
    DispatchController controller(view, notifier);
    ServiceNotifier service(controller);
    ASSERT_TRUE(controller.OpenDataSource());

    size_t before = systemd.Messages().size();
    controller.WaitForUser("The switch asked for a pause.");
    EXPECT_EQ(systemd.Messages().substr(before), "STATUS=Waiting: The switch asked for a pause.\n\n");
    before = systemd.Messages().size();
    controller.CloseDataSource();
    EXPECT_EQ(systemd.Messages().substr(before), "STATUS=Data source is closed/disabled.\n\n");
}
