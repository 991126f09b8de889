// The modem route against tuq-switch-sim playing the switch's modem pool on
// the other end of a socat pty pair: claim files from the main window, and
// socket clients of the relay handed over to the main window's call.
#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "base/general_log.h"
#include "config/com_ports.h"
#include "config/settings.h"
#include "pty_pair.h"
#include "recording_notifier.h"
#include "sim_support.h"
#include "test_env.h"
#include "test_logs.h"
#include "wait_for.h"

#include <QDir>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>

namespace {

// Fixture for the modem route. A pty pair stands in for the serial line: COM5 is mapped to end A
// for the controller, and the simulated switch's modem pool sits on end B. Tests write claim files
// under the home directory and read the general log to see what the route did.
class ModemRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without both ends of the pair there is no line to dial over, so the test stops here.
        ASSERT_TRUE(ptys.Ready());
        claims = home.path() + "/claims/";
        QDir().mkpath(QString::fromStdString(claims));
        // The general log is named first and the network log second; Log, Logged and Count read
        // the first.
        LogInto(home.path() + "/TuqLog.txt", home.path() + "/TuqNetLog.txt");
        SetDataSourceFile();
        SetClaimFileMask(claims + "*.clm");
        // MissingModemIsTriedAgainOnTheNextPass relies on this retry delay to have a later pass
        // pick up the claim that was left behind.
        SetClaimFileRetryDelay(1);
        // TAPI dials device COM5, and COM port 5 is mapped to pty end A, so dialling opens the
        // first end of the pair.
        SetConnectViaTapi(true);
        SetTapiDeviceName("COM5");
        SetComPortDevice(5, ptys.PathA());
        SetPhoneNumber("5550100");
        SetTapiRetryDelay(0);
        // With network 1 off, the modem is the only route; the fallback case turns the network
        // back on.
        SetEnableNetwork1(false);
        SetInboundHostName("127.0.0.1");
        SetInboundPort(sim::UnusedLoopbackPort());
        SetSystemID("MODEMRT");
    }

    // Only tests that built a controller have a data source and a switch connection to close.
    void TearDown() override
    {
        if (controller) {
            controller->CloseDataSource();
            controller->CloseSwitchConnection();
        }
    }

    void StartSwitch(const QStringList& faults = {})
    {
        // Faults are extra simulator switches such as --busy or --no-carrier, added after the
        // modem-pool arguments.
        modemPool = std::make_unique<sim::ToolProcess>(
            "tuq-switch-sim", QStringList{"--modem", QString::fromStdString(ptys.PathB())} + faults);
        // Waiting for the simulator's 'modem on' line means the controller never dials before the
        // far end is ready.
        ASSERT_TRUE(modemPool->waitForOutput("modem on"));
    }

    void StartController()
    {
        controller = std::make_unique<DispatchController>(view, notifier);
        // The modem device exists only once the controller does, so its timeouts are set here,
        // before OpenDataSource can start a pass.
        controller->Switch().Modem().Device().SetTimeouts(5000, 20000, 50);
    }

    void WriteClaim(const std::string& name, const std::string& rx)
    {
        // Binary mode keeps the claim's bytes exactly as built. The temporary stream is closed at
        // the end of the statement, so the file is complete once this returns.
        std::ofstream(claims + name, std::ios::binary) << sim::ClaimWithPrescription(rx);
    }

    std::string Log() const { return ReadWholeFile(home.path() + "/TuqLog.txt"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // Counts overlapping matches, because each search restarts one byte after the last hit; for
    // example, 'aa' in 'aaa' counts 2.
    int Count(const std::string& text) const
    {
        std::string log = Log();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    TestHome home;
    PtyPair ptys;
    std::string claims;
    HeadlessView view;
    RecordingNotifier notifier;
    std::unique_ptr<sim::ToolProcess> modemPool;
    std::unique_ptr<DispatchController> controller;
};

// One answered-claim scenario: the simulator faults, whether a failing network route is tried
// first, and a log line that the scenario must produce.
struct AnsweredCase {
    std::string label;
    QStringList faults;
    bool failingNetwork;
    std::string logLine;
};

// Makes gtest print a parameter as its label instead of as raw bytes.
void PrintTo(const AnsweredCase& c, std::ostream* out)
{
    *out << c.label;
}

class ModemAnswerTest : public ModemRouteTest, public ::testing::WithParamInterface<AnsweredCase> {};

TEST_P(ModemAnswerTest, ClaimFileIsAnsweredByModem)
{
    const AnsweredCase& c = GetParam();
    // Three tries leave room for the busy case's busy signal before it connects.
    SetTapiRetries(3);
    // Network 1 points at an unused loopback port and has no B port, so the network connect fails
    // and the pass must fall back to the modem, which logs 'Dial via TAPI'.
    if (c.failingNetwork) {
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(sim::UnusedLoopbackPort());
        SetOutboundPort1B(0);
        SetEnableOutboundTwofishSecurity(true);
    }
    StartSwitch(c.faults);
    StartController();
    WriteClaim("A.clm", "0000042");
    ASSERT_TRUE(controller->OpenDataSource());

    // The .rsp file next to A.clm shows that the pass finished; if it never appears, the log is
    // printed.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(QString::fromStdString(claims + "A.rsp")); })) << Log();
    std::string response = ReadWholeFile(claims + "A.rsp");
    // The response must contain ANP and D20000042, which ends in the prescription number written
    // into the claim.
    EXPECT_NE(response.find("ANP"), std::string::npos) << response;
    EXPECT_NE(response.find("D20000042"), std::string::npos) << response;
    EXPECT_TRUE(Logged("ENQ received!"));
    EXPECT_TRUE(Logged(c.logLine)) << Log();
    // Only a NAK makes the route write the same frame again, so that case counts two writes and
    // every other case counts one.
    EXPECT_EQ(Count("TAPI WriteBuffer("), c.label == "NakResendsTheIdenticalFrame" ? 2 : 1);
}

// The last argument names each instance after its label, so labels must be valid gtest name
// characters.
INSTANTIATE_TEST_SUITE_P(
    Switches, ModemAnswerTest,
    ::testing::Values(AnsweredCase{"NoNetworkHostEnabled", {}, false, "Dial via TAPI"},
                      AnsweredCase{"FallbackWhenTheNetworkFails", {}, true, "Dial via TAPI"},
                      AnsweredCase{"BusyThenConnect", {"--busy", "1"}, false, " : busy"},
                      AnsweredCase{"NakResendsTheIdenticalFrame", {"--nak-first"}, false, "Got a NAK.  LRC("},
                      AnsweredCase{"WrongResponseLrcGetsNak", {"--bad-lrc"}, false, "LRC Check Failed"},
                      AnsweredCase{"EotAfterTheResponseEndsWell", {"--eot-instead-of-enq"}, false,
                                   "Received an EOT."}),
    [](const ::testing::TestParamInfo<AnsweredCase>& info) { return info.param.label; });

// One failing scenario: the simulator faults and the route message that the failure must log.
struct FailedCase {
    std::string label;
    QStringList faults;
    std::string logLine;
};

void PrintTo(const FailedCase& c, std::ostream* out)
{
    *out << c.label;
}

class ModemFailureTest : public ModemRouteTest, public ::testing::WithParamInterface<FailedCase> {};

// Every fault of the call fails the pass with the route's own message; the
// claim stays for the next pass and nothing is written in its name.
TEST_P(ModemFailureTest, ClaimFileFailsWithTheRoutesMessage)
{
    const FailedCase& c = GetParam();
    // A single try and a reply timeout of 2 keep each fault from being retried and bound the wait
    // in the silent-after-frame case.
    SetTapiRetries(1);
    SetTapiReplyTimeout(2);
    StartSwitch(c.faults);
    StartController();
    WriteClaim("A.clm", "0000042");
    ASSERT_TRUE(controller->OpenDataSource());

    // 'Claim send Exception' marks the failed pass; only after it appears are the claim and
    // response files checked.
    ASSERT_TRUE(WaitFor([&] { return Logged("Claim send Exception"); })) << Log();
    EXPECT_TRUE(Logged(c.logLine)) << Log();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(claims + "A.clm")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(claims + "A.rsp")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ModemFailureTest,
    ::testing::Values(FailedCase{"NoCarrier", {"--no-carrier"}, "TAPI Dial operation failed"},
                      FailedCase{"NoEnqWithinTenSeconds", {"--no-enq"}, "Timed out waiting for expected ENQ character"},
                      FailedCase{"SilenceAfterTheFrame", {"--silent-after-frame"}, "Unable to process claim"}),
    [](const ::testing::TestParamInfo<FailedCase>& info) { return info.param.label; });

// The modem's adapter is away when the pass dials: the pass fails with "not
// present", and a later pass finds it under its link name.
TEST_F(ModemRouteTest, MissingModemIsTriedAgainOnTheNextPass)
{
    // A symbolic link stands in for an adapter that can be unplugged: COM5 is mapped to the link,
    // and the link points at pty end A.
    SetTapiRetries(1);
    const std::string link = home.path() + "/ttyUSB-modem";
    ASSERT_TRUE(QFile::link(QString::fromStdString(ptys.PathA()), QString::fromStdString(link)));
    SetComPortDevice(5, link);
    StartSwitch();
    StartController();
    ASSERT_TRUE(controller->OpenDataSource());
    // Removing the link after the data source opens, but before the claim is written, makes the
    // device vanish before the pass dials.
    QFile::remove(QString::fromStdString(link));
    WriteClaim("A.clm", "0000042");
    ASSERT_TRUE(WaitFor([&] { return Logged("COM5: the modem device is not present"); })) << Log();
    // A missing device must be reported as not present, not as 'no longer exists'.
    EXPECT_FALSE(Logged("no longer exists")) << Log();

    // Restoring the link lets a later pass find the device and answer the claim that was left in
    // place.
    ASSERT_TRUE(QFile::link(QString::fromStdString(ptys.PathA()), QString::fromStdString(link)));
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(QString::fromStdString(claims + "A.rsp")); })) << Log();
}

// The adapter goes during the call, once the claim is on the line: the call
// fails at once with the route's messages, long before the reply's time is
// up, and the claim stays for the next pass.
TEST_F(ModemRouteTest, ModemLostDuringTheCallFailsThePass)
{
    SetTapiRetries(1);
    // The reply limit is set high, so a failure well before it can only come from the lost device.
    SetTapiReplyTimeout(60);
    // The simulator takes the frame and then stays silent, so the pass is still waiting for a
    // reply when the pty is unplugged.
    StartSwitch({"--silent-after-frame"});
    StartController();
    WriteClaim("A.clm", "0000042");
    // The pass waits for the reply inside the event loop, so the adapter is
    // pulled from there.
    WhenTrue unplug([&] { return Logged("TAPI WriteBuffer("); }, [&] { ptys.Unplug(); });
    ASSERT_TRUE(controller->OpenDataSource());
    ASSERT_TRUE(WaitFor([&] { return Logged("Claim send Exception"); }, 90)) << Log();
    // Fired shows the unplug followed the logged frame write, so the errors below come from losing
    // the device in mid-call.
    EXPECT_TRUE(unplug.Fired());
    EXPECT_TRUE(Logged("The modem device was lost:  Input/output error")) << Log();
    EXPECT_TRUE(Logged("ReadCharTimed() Failed")) << Log();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(claims + "A.clm")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(claims + "A.rsp")));
}

// Runs the controller with the socket-port data source: pharmacy-sim connects to the relay on the
// inbound port, and the relay hands its claims to the modem route.
class RelayByModemTest : public ModemRouteTest {
protected:
    void SetUp() override
    {
        ModemRouteTest::SetUp();
        SetDataSourceSocketPort();
        // With a persistent outbound connection, several clients share one call until the TAPI
        // timer closes it.
        SetPersistentOutboundConnection(true);
        SetInboundSocketFormat(0);
        SetTapiRetries(1);
    }

    // Runs pharmacy-sim on the relay's port while the event loop keeps
    // serving the relay's hand-overs; its exit code.
    int RunPharmacy(const QStringList& options)
    {
        // The simulator uses one connection with mxsock framing to the inbound port; the options
        // add the claim count and its expectations.
        sim::ToolProcess pharmacy("pharmacy-sim",
                                  QStringList{"--port", QString::number(GetInboundPort()), "--framing", "mxsock",
                                              "--connections", "1"} + options);
        // Polling finished() inside WaitFor, rather than blocking in waitForExit first, lets the
        // controller's handlers run during the run; waitForExit then only collects the exit code.
        EXPECT_TRUE(WaitFor([&] { return pharmacy.finished(); }, 90));
        int code = pharmacy.waitForExit();
        pharmacyOutput = pharmacy.output().toStdString() + pharmacy.errors().toStdString();
        return code;
    }

    std::string pharmacyOutput;
};

// Persistent mode without a network host: the relay hands every claim to the
// main window's call, and answers in the client's framing and sequence.
TEST_F(RelayByModemTest, SocketClientsAreServedOverOneCallUntilItIdles)
{
    StartSwitch();
    StartController();
    // A short TAPI timer lets the idle call close within the test, which the second half waits
    // for.
    controller->Switch().Modem().SetTapiTimerInterval(3000);
    ASSERT_TRUE(controller->OpenDataSource());
    ASSERT_TRUE(WaitFor([&] { return controller->IsRelayStarted(); })) << Log();

    EXPECT_EQ(RunPharmacy({"--claims", "2", "--expect-paid"}), 0) << pharmacyOutput << Log();
    // Both claims of the first client went over a single dial.
    EXPECT_EQ(Count("Dial via TAPI"), 1);

    ASSERT_TRUE(WaitFor([&] { return Logged("Closing TAPI connection due to TAPI Timer event."); })) << Log();
    EXPECT_EQ(RunPharmacy({"--claims", "1", "--expect-paid"}), 0) << pharmacyOutput << Log();
    // The second client arrives after the timer closed the call, so it needs a fresh dial, making
    // two dials in all.
    EXPECT_EQ(Count("Dial via TAPI"), 2);
}

TEST_F(RelayByModemTest, FailedCallIsAnsweredTuq07)
{
    // With no carrier the dial fails, and the relay must still send an answer to its client.
    StartSwitch({"--no-carrier"});
    StartController();
    ASSERT_TRUE(controller->OpenDataSource());
    ASSERT_TRUE(WaitFor([&] { return controller->IsRelayStarted(); })) << Log();

    EXPECT_EQ(RunPharmacy({"--claims", "1"}), 0) << pharmacyOutput;
    EXPECT_TRUE(Logged("TAPI connection failed with Exception 'TAPI connection was not established'")) << Log();
    std::string netLog = ReadWholeFile(home.path() + "/TuqNetLog.txt");
    // The HostUnavailable answer to the client is recorded in the network log, not the general
    // log.
    EXPECT_NE(netLog.find("Send HostUnavailable to Client("), std::string::npos) << netLog;
}

}  // namespace
