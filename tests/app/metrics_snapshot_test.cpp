#include "app/metrics_snapshot.h"

#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "config/settings.h"
#include "recording_notifier.h"
#include "test_certs.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

class MetricsSnapshotTest : public ::testing::Test {
protected:
    TestHome home;
    HeadlessView view;
    RecordingNotifier notifier;
};

// Enabled hosts with a name are listed, none up while no relay runs; the
// certificate's end only when TLS is on.
TEST_F(MetricsSnapshotTest, FiguresFollowTheSettings)
{
    SetEnableNetwork1(true);
    SetOutboundHostName1("switch-a.example");
    SetEnableNetwork2(false);
    SetOutboundHostName2("switch-b.example");
    SetEnableNetwork3(true);
    SetOutboundHostName3("");
    TestCerts certs = MakeTestCerts(home.path());
    const std::string client = MakeClientCertificate(certs, home.path() + "/client.pem", 10 * kSecondsPerDay);
    SetSSLCertificateFileName(client);
    SetEnableOutboundSSLCommunications(false);
    DispatchController controller(view, notifier);

    MetricsSnapshot snapshot = CollectMetrics(controller);
    ASSERT_EQ(snapshot.upstreams.size(), 1u);
    EXPECT_EQ(snapshot.upstreams[0].host, "switch-a.example");
    EXPECT_FALSE(snapshot.upstreams[0].up);
    EXPECT_FALSE(snapshot.dataSourceOpen);
    EXPECT_FALSE(snapshot.clientCertificateExpiry);

    SetEnableOutboundSSLCommunications(true);
    snapshot = CollectMetrics(controller);
    ASSERT_TRUE(snapshot.clientCertificateExpiry);
    const int64_t inTenDays = static_cast<int64_t>(std::time(nullptr)) + 10 * kSecondsPerDay;
    EXPECT_NEAR(static_cast<double>(*snapshot.clientCertificateExpiry), static_cast<double>(inTenDays), 3600.0);
}

// A settings file spoilt while Corvane runs leaves the settings' figures
// out; the others are still given.
TEST_F(MetricsSnapshotTest, SpoiltSettingsLeaveTheirFiguresOut)
{
    DispatchController controller(view, notifier);
    // The hosts are there, but behind a line that cannot be read.
    home.writeSettings("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n\"broken\n"
                       "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"switch-a.example\"\n");
    MetricsSnapshot snapshot;
    ASSERT_NO_THROW(snapshot = CollectMetrics(controller));
    EXPECT_TRUE(snapshot.upstreams.empty());
    EXPECT_FALSE(snapshot.dataSourceOpen);
}

}  // namespace
