// The serial data source as the dispatch controller opens, cancels and
// closes it.
#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "app/service_status.h"
#include "app/status_telling_view.h"
#include "base/general_log.h"
#include "config/com_ports.h"
#include "config/log_settings.h"
#include "config/settings.h"
#include "ports/null_modem.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"
#include "recording_notifier.h"
#include "sim_support.h"
#include "test_certs.h"
#include "test_env.h"
#include "wait_for.h"

#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <ostream>

namespace {

// Serial data source over a null-modem pair: the controller's COM1 is end B, and the test's
// pharmacy port opens end A. The debug log goes to TuqLog.txt so that Logged can check lines in
// it.
class SerialControllerTest : public ::testing::Test {
protected:
    SerialControllerTest()
    {
        SetEnableDebugMessages(true);
        SetDebugFileName(home.path() + "/TuqLog.txt");
        LoadLogSettings();
        SetDataSourceSerialPort();
        SetInboundHostName("127.0.0.1");
        SetInboundPort(9);
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(9);
        SetEnableOutboundTwofishSecurity(true);
        SetComNumber(1);
        SetComPortDevice(1, cable.PathB());
        pharmacy.SetDevicePath(cable.PathA());
        // Every block the pharmacy end receives is appended to heard, which Hears then compares.
        QObject::connect(&pharmacy, &TApdWinsockPort::OnTriggerAvail,
                         [this](int count) { heard += pharmacy.GetBlock(count); });
    }

    bool Logged(const std::string& line) const
    {
        // Matches a whole log line, which the debug log writes after a ">".
        return ReadWholeFile(home.path() + "/TuqLog.txt").find(">" + line + "\n") != std::string::npos;
    }

    bool Hears(const std::string& bytes)
    {
        // Pumps events for up to 20 seconds until at least as many bytes as expected have arrived,
        // then requires an exact match, so extra bytes also fail.
        return PumpedWait(Secs2Ticks(20), [&] { return heard.size() >= bytes.size(); }) && heard == bytes;
    }

    TestHome home;
    NullModemPair cable;
    TApdWinsockPort pharmacy;
    HeadlessView view;
    RecordingNotifier notifier;
    // Declared after view and notifier so both exist when it is built; it is constructed before
    // the constructor body applies the settings.
    DispatchController controller{view, notifier};
    std::string heard;
};

// One row per hang-up: modem profile, cancel or close, the exact bytes the pharmacy hears, and the
// one RTS log line expected.
struct EndCase {
    int profile;
    bool cancel;  // else the data source is closed
    std::string heard;
    std::string rtsLine;  // empty: RTS stays up
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << "profile " << c.profile << (c.cancel ? " cancel" : " close");
}

// Parameterised over EndCase on top of the serial fixture.
class SerialEndTest : public SerialControllerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SerialEndTest, HangsUpWithTheProfilesReportAndLines)
{
    const EndCase& c = GetParam();
    SetPharmacyConfig(c.profile);
    ASSERT_TRUE(controller.OpenDataSource());
    EXPECT_EQ(view.StatusText(), "Waiting for claim on serial port.");
    EXPECT_TRUE(controller.IsActive());
    // The pharmacy end opens only after the controller has opened its side.
    pharmacy.SetOpen(true);

    if (c.cancel)
        controller.CancelButtonClick(true);
    else
        controller.CloseDataSource();

    EXPECT_TRUE(Hears(c.heard)) << heard;
    EXPECT_FALSE(controller.Modem().IsSourcePortOpen());
    EXPECT_TRUE(Logged("Dropping serial port DTR."));
    // Each RTS line must be logged exactly when the case names it; an empty rtsLine means neither
    // is logged.
    for (const char* line : {"Dropping serial port RTS.", "Lowering serial port RTS."})
        EXPECT_EQ(Logged(line), c.rtsLine == line) << line;
    EXPECT_FALSE(controller.IsActive());
}

// Profile 7 hangs up with the same bytes either way but drops RTS on cancel and lowers it on
// close. Profile 1 reports "3\r" instead of NO CARRIER text and sends no "+++".
INSTANTIATE_TEST_SUITE_P(Profiles, SerialEndTest,
                         ::testing::Values(EndCase{0, true, "\x04NO CARRIER\r\n+++", ""},
                                           EndCase{4, true, "\x04NO CARRIER\r\n+++", "Dropping serial port RTS."},
                                           EndCase{7, true, "\x04\r\nNO CARRIER\r\n", "Dropping serial port RTS."},
                                           EndCase{1, false, "\x04" "3\r", ""},
                                           EndCase{5, false, "\x04NO CARRIER\r\n+++", ""},
                                           EndCase{7, false, "\x04\r\nNO CARRIER\r\n", "Lowering serial port RTS."}));

TEST_F(SerialControllerTest, LegacyXenixSwitchSelectsProfileOne)
{
    // The legacy flag is appended as an extra section of the settings file.
    home.writeSettings(ReadWholeFile(home.settingsFile()) +
                       "\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\InputSerialPort]\n"
                       "\"Is3PMXenixSystem\"=\"1\"\n");
    ASSERT_TRUE(controller.OpenDataSource());
    EXPECT_EQ(controller.Modem().Profile().Number(), 1);
    EXPECT_FALSE(controller.Modem().EchoEnabled());
    EXPECT_TRUE(controller.Modem().Profile().NumericResultCodes());
    controller.CloseDataSource();
}

TEST_F(SerialControllerTest, PortThatCannotOpenReachesTheCaller)
{
    SetComPortDevice(1, home.path() + "/no-such-device");
    // The open failure propagates out of OpenDataSource as an exception and leaves the controller
    // inactive.
    EXPECT_THROW(controller.OpenDataSource(), std::exception);
    EXPECT_FALSE(controller.IsActive());
}

// The adapter under the serial source is unplugged and comes back: Corvane
// says so in the log, the status and a notice each time, waits without a
// word, and answers from the modem's reset state.
TEST_F(SerialControllerTest, UnpluggedPortIsReopenedWhenItComesBack)
{
    SetPharmacyConfig(0);
    ASSERT_TRUE(controller.OpenDataSource());
    pharmacy.SetOpen(true);
    // After ATE0 the reply carries no echo of the command, which sets up the echo check after the
    // port returns.
    pharmacy.PutString("ATE0\r");
    ASSERT_TRUE(Hears("\r\nOK\r\n")) << heard;

    const std::string port = "Serial port COM1 (" + cable.PathB() + ")";
    const std::string lost = port + " lost: Input/output error";
    cable.Unplug(false);
    ASSERT_TRUE(WaitFor([&] { return Logged(lost); }));
    EXPECT_EQ(view.StatusText().toStdString(), lost);
    EXPECT_FALSE(controller.Modem().IsSourcePortOpen());
    // The controller stays active while the port is gone, waiting for it to return.
    EXPECT_TRUE(controller.IsActive());
    ASSERT_EQ(notifier.notices, std::vector<std::string>{lost});

    cable.PlugIn(false);
    ASSERT_TRUE(WaitFor([&] { return Logged(port + " is back."); }));
    EXPECT_EQ(notifier.notices.back(), port + " is back.");
    EXPECT_EQ(view.StatusText(), "Waiting for claim on serial port.");
    // Only bytes sent after the port returns are compared.
    heard.clear();
    pharmacy.PutString("ATZ\r");
    // The echo is back after the port returns, although echo was switched off before it was lost.
    EXPECT_TRUE(Hears("ATZ\r\r\nOK\r\n")) << heard;  // echo again, as after a reset
    controller.CloseDataSource();
}

TEST_F(SerialControllerTest, CancelStopsWaitingForTheLostPort)
{
    ASSERT_TRUE(controller.OpenDataSource());
    cable.Unplug(false);
    ASSERT_TRUE(WaitFor([&] { return !controller.Modem().IsSourcePortOpen(); }));
    ASSERT_TRUE(controller.IsActive());
    // Cancel also ends the wait for a lost port.
    controller.CancelButtonClick(true);
    EXPECT_FALSE(controller.IsActive());
}

// A hang-up (EOT) that arrives while a dial waits for the relay's start: the
// relay is held in its TLS handshake by a switch that accepts and says
// nothing. The modem must still answer a reset afterwards.
TEST_F(SerialControllerTest, HangUpWhileTheRelayStartsLeavesTheModemAnswering)
{
    // A listener that never speaks TLS holds the relay in its handshake, so the dial stays waiting
    // for the relay to start.
    QTcpServer silentSwitch;  // the kernel completes the connection; no TLS answer comes
    ASSERT_TRUE(silentSwitch.listen(QHostAddress::LocalHost));
    TestCerts certs = MakeTestCerts(home.path());
    SetEnableOutboundSSLCommunications(true);
    SetSSLCertificateFileName(certs.clientFile);
    SetSSLCAFileName(certs.caFile);
    SetSSLClientPassword(certs.clientPassword);
    SetOutboundPort1A(silentSwitch.serverPort());
    SetOutboundPort1B(0);
    SetOutboundConnectTimeout(5);
    SetInboundPort(sim::UnusedLoopbackPort());
    SetPharmacyConfig(0);
    ASSERT_TRUE(controller.OpenDataSource());
    pharmacy.SetOpen(true);

    // The dial waits inside the event loop; the hang-up is sent from there.
    WhenTrue hangUp([&] { return Logged("Waiting for MxSock to notify of successful start."); },
                    [&] { pharmacy.PutString("\x04"); });
    pharmacy.PutString("ATDT5550100\r");
    ASSERT_TRUE(WaitFor([&] { return Logged("ModemEscapeDataPacketStringPacket >>>[EOT]<<<"); }, 90));
    EXPECT_TRUE(hangUp.Fired());
    // The mark makes the OK search ignore anything heard before the ATZ.
    const size_t mark = heard.size();
    pharmacy.PutString("ATZ\r");
    EXPECT_TRUE(WaitFor([&] { return heard.find("OK\r\n", mark) != std::string::npos; }, 90))
        << PrintableText(heard.substr(mark));
    // The hang-up is answered once; the failed dial adds no second report.
    const size_t first = heard.find("NO CARRIER");
    EXPECT_NE(first, std::string::npos) << PrintableText(heard);
    EXPECT_EQ(heard.find("NO CARRIER", first + 1), std::string::npos) << PrintableText(heard);
    controller.CloseDataSource();
    EXPECT_TRUE(WaitFor([&] { return !controller.HasRelayThread(); }));
}

// A socket-port relay that cannot start says why after its status text, and
// --status (the status document and its lines) shows the same text.
TEST(RelayStartFailureTest, StatusTextCarriesTheRelaysReason)
{
    // The occupied port drives the first case; the second case has a free inbound port but a
    // switch port that refuses.
    QTcpServer occupier;  // holds the inbound port
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost));
    const int busyPort = occupier.serverPort();
    const int freePort = sim::UnusedLoopbackPort();
    const int refusingPort = sim::UnusedLoopbackPort();
    struct Case {
        const char* label;
        int inboundPort;
        std::string reason;
    } cases[] = {
        {"inbound port in use", busyPort, "the inbound port 127.0.0.1:" + std::to_string(busyPort) + " is in use"},
        {"every switch port refusing", freePort,
         "no switch host could be reached (127.0.0.1:" + std::to_string(refusingPort) + " refused the connection)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestHome home;
        SetDataSourceSocketPort();
        SetPersistentOutboundConnection(true);
        SetInboundHostName("127.0.0.1");
        SetInboundPort(c.inboundPort);
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(refusingPort);
        SetOutboundPort1B(0);
        SetEnableOutboundSSLCommunications(false);
        SetEnableOutboundTwofishSecurity(true);
        SetOutboundConnectTimeout(5);
        HeadlessView shown;
        // StatusTellingView passes each status text through to the shown view and to
        // ServiceStatus, so both can be compared with the expected text.
        StatusTellingView view(shown);
        RecordingNotifier notifier;
        DispatchController controller(view, notifier);
        ServiceStatus status(controller, false);
        view.TellStatusTo([&status](const QString& text) { status.NoteStatusText(text); });

        // With a persistent connection the open reports success even though the relay fails to
        // start.
        EXPECT_TRUE(controller.OpenDataSource());

        const std::string expected = "SSL connection failure -- User input required!: " + c.reason;
        EXPECT_EQ(shown.StatusText().toStdString(), expected);
        const QJsonObject document = status.Document();
        EXPECT_EQ(document["statusText"].toString().toStdString(), expected);
        EXPECT_NE(StatusLines(document).find("Status text:    " + expected + "\n"), std::string::npos);
        ASSERT_FALSE(notifier.waits.empty());
        // The wait's reason restates the relay's failure and points to the network log.
        EXPECT_EQ(notifier.waits.back().reason, "The relay did not start: " + c.reason + ".  See the network log.");
        controller.CloseDataSource();
    }
}

}  // namespace
