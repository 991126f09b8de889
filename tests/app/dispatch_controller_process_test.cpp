/*
 * Runs DispatchController end to end against simulator processes: claim files dropped in a watched
 * folder go through the relay to a switch simulator, and the tests check the responses, the
 * archived claims and the logs. Other cases cover unreachable or silent switches, TLS certificates
 * and credentials, cancelling or exiting mid-exchange, socket data sources, unattended waits and
 * reloads. ClaimRoadTest's SetUp writes the shared settings into a fresh TestHome. Each test then
 * adjusts those settings and either starts the switch with StartSwitch or points at a dead port
 * with NoSwitch. It opens the data source and polls with WaitFor for files, status text or
 * controller state, printing the general log when an assertion fails.
 */
#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "app/main_form.h"
#include "app/metrics_snapshot.h"
#include "app/service_status.h"
#include "base/general_log.h"
#include "config/settings.h"
#include "config/log_settings.h"
#include "config/settings_file.h"
#include "recording_notifier.h"
#include "relay_fixture.h"
#include "sim_support.h"
#include "test_certs.h"
#include "test_env.h"
#include "test_logs.h"
#include "wait_for.h"

#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Claim files are framed between these two bytes; the first test expects its response framed the
// same way.
constexpr char STX = 0x02;
constexpr char ETX = 0x03;

// Opened binary and truncating, so the bytes, including \r\n and control characters, land exactly
// as given and any earlier file of that name is replaced.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The whole claim-file road: controller, relay thread and the switch simulator.
class ClaimRoadTest : public ::testing::Test {
protected:
    // Each test gets its own claim and archive folders under the TestHome; the file mask only
    // picks up ".clm" files there, and responses appear beside them as ".rsp".
    void SetUp() override
    {
        claims = home.path() + "/claims";
        archive = home.path() + "/archive";
        QDir().mkpath(QString::fromStdString(claims));
        QDir().mkpath(QString::fromStdString(archive));
        SetConfigName("");
        LogInto(home.path() + "/log.txt", home.path() + "/net.txt");
        SetDataSourceFile();
        SetClaimFileMask(claims + "/*.clm");
        SetClaimFileArchiveFolder(archive);
        // The one-second delay is what the unreachable-switch test later reads back as "Pausing 1
        // seconds".
        SetClaimFileRetryDelay(1);
        SetInboundHostName("127.0.0.1");
        // The inbound side gets a free loopback port so parallel runs do not collide.
        SetInboundPort(sim::UnusedLoopbackPort());
        SetInboundSocketFormat(1);
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        // Only port 1A is later pointed at a switch or a dead port; the unreachability reasons the
        // tests expect name just that address.
        SetOutboundPort1B(0);
        SetEnableOutboundTwofishSecurity(true);
        SetOutboundConnectTimeout(5);
        // The SystemID shows up in the relay's own reject texts, e.g. "TUQ07 PROCESSOR UNAVAILABLE
        // (ROADTEST)".
        SetSystemID("ROADTEST");
    }

    // Port 0 lets the simulator choose its port; waitForListening reports the one it got, which
    // becomes port 1A for the controller to dial. Extra arguments such as the TLS files or
    // --no-answer are appended after the fixed ones.
    void StartSwitch(const QStringList& extra = {})
    {
        QStringList args{"--port", "0", "--twofish"};
        args += extra;
        sim = std::make_unique<sim::ToolProcess>("tuq-switch-sim", args);
        std::uint16_t port = sim->waitForListening();
        ASSERT_NE(port, 0);
        SetOutboundPort1A(port);
    }

    // A port where nothing listens: the relay cannot reach the switch.
    void NoSwitch() { SetOutboundPort1A(sim::UnusedLoopbackPort()); }

    // Read fresh on each call so failure messages show the log as it stands at that moment.
    std::string Log() const { return ReadWholeFile(home.path() + "/log.txt"); }

    TestHome home;
    std::string claims, archive;
    HeadlessView view;
    RecordingNotifier notifier;
    // Empty until StartSwitch runs, so tests that use NoSwitch start no simulator at all.
    std::unique_ptr<sim::ToolProcess> sim;
};

} // namespace

TEST_F(ClaimRoadTest, ClaimFileGetsItsResponseAndIsArchived)
{
    StartSwitch();
    DispatchController controller(view, notifier);
    const std::string claim = sim::ClaimWithPrescription("0000042");
    // The bytes after ETX are part of the file too; the response must still come back framed.
    WriteFile(claims + "/A.clm", STX + claim + ETX + "x\r\n");
    ASSERT_TRUE(controller.OpenDataSource());
    // The file source works by polling on a timer, which must be running straight after the open.
    EXPECT_TRUE(controller.IsFileTimerEnabled());

    ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/A.rsp"); })) << Log();
    std::string response = ReadWholeFile(claims + "/A.rsp");
    // The response must be over 40 bytes, with STX first and ETX second to last (one byte follows
    // it), and must carry the switch's paid marker. It must also echo the prescription:
    // ClaimWithPrescription("0000042") comes back as field D20000042.
    ASSERT_GT(response.size(), 40u);
    EXPECT_EQ(response.front(), STX);
    EXPECT_EQ(response.substr(1, 2), "51");
    EXPECT_NE(response.find("ANP"), std::string::npos);        // paid by the switch
    EXPECT_NE(response.find("D20000042"), std::string::npos);  // its own prescription
    EXPECT_EQ(response[response.size() - 2], ETX);
    // A handled claim is moved into the archive folder, not copied, so it disappears from the
    // claim folder.
    EXPECT_TRUE(WaitFor([&] { return PathExists(archive + "/A.clm"); }));
    EXPECT_FALSE(PathExists(claims + "/A.clm"));

    // The pass closes the connection and stops the relay again.
    EXPECT_TRUE(WaitFor([&] { return !controller.HasRelayThread() && !controller.State().filePassBusy; }));
    // After a successful pass, polling resumes and the failure counter is back at zero.
    EXPECT_TRUE(controller.IsFileTimerEnabled());
    EXPECT_EQ(controller.State().failureCount, 0);
}

// The demo's sample claim, as a pharmacy would drop it into the claim folder.
const std::string SampleClaimOfTheDemo = "610020" "51" "B1" "TUQDEMO   " "1" "01" "1234567893     " "20261209"
                                         "CORVANEDEM" "\x1e\x1c" "AM04" "\x1c" "C2987654321" "\x1c" "CCJOHN"
                                         "\x1c" "CDSMITH" "\x1e\x1c" "AM01" "\x1c" "C419800101" "\x1c" "C51"
                                         "\x1d\x1e\x1c" "AM07" "\x1c" "EM1" "\x1c" "D20000001" "\x1c" "E103"
                                         "\x1c" "D700093101001" "\x1c" "E730000";

// One row per LogClaimData level: the level to set, the exact SndBuf rendering expected, and
// whether patient values may appear anywhere.
struct ClaimDataCase {
    int level;            // "LogClaimData"
    std::string sndBuf;   // how the general log's "SndBuf" line shows the claim
    bool patientValues;   // whether either log holds the patient's values
};

// Lets gtest name a failing case by its level instead of dumping the struct's bytes.
void PrintTo(const ClaimDataCase& c, std::ostream* out)
{
    *out << "LogClaimData " << c.level;
}

class ClaimDataInLogsTest : public ClaimRoadTest, public ::testing::WithParamInterface<ClaimDataCase> {};

// Both logs of the whole road, relay and switch included, keep of the
// patient only what the level allows.
TEST_P(ClaimDataInLogsTest, PatientValuesReachTheLogsOnlyAtLevel2)
{
    const ClaimDataCase& c = GetParam();
    // LoadLogSettings must run after the level is set and before the switch and controller start,
    // so the whole road logs at that level.
    SetLogClaimData(c.level);
    LoadLogSettings();
    StartSwitch();
    DispatchController controller(view, notifier);
    WriteFile(claims + "/A.clm", SampleClaimOfTheDemo);
    ASSERT_TRUE(controller.OpenDataSource());
    ASSERT_TRUE(WaitFor([&] { return PathExists(archive + "/A.clm"); })) << Log();
    // Waiting for the relay to stop as well ensures the pass has ended and both logs are complete
    // before they are read.
    ASSERT_TRUE(WaitFor([&] { return !controller.HasRelayThread(); }));

    const std::string general = Log();
    const std::string network = ReadWholeFile(home.path() + "/net.txt");
    // The general log shows the claim as "SndBuf(<length>)(" followed by a level-specific
    // rendering; at level 0 the length is the sample's 158 bytes.
    EXPECT_NE(general.find("SndBuf(" + std::to_string(SampleClaimOfTheDemo.size()) + ")(" + c.sndBuf),
              std::string::npos) << general;
    EXPECT_NE(general.find("Decoded Resp("), std::string::npos) << general;
    EXPECT_NE(network.find("REQ("), std::string::npos) << network;
    EXPECT_NE(network.find("RSP("), std::string::npos) << network;
    // Every patient value from the sample must be present in both logs exactly when the case
    // allows it, never in one log only.
    for (const char* value : {"JOHN", "SMITH", "19800101", "987654321"}) {
        EXPECT_EQ(general.find(value) != std::string::npos, c.patientValues) << value << "\n" << general;
        EXPECT_EQ(network.find(value) != std::string::npos, c.patientValues) << value << "\n" << network;
    }
}

// Level 0 logs only a byte count and header fields. Level 1 keeps the text, escapes control bytes
// as \xNN and masks each patient value with one asterisk per character, e.g. C2987654321 becomes
// C2*********. Level 2 logs the values in clear. The generator names the cases Level0 to Level2.
INSTANTIATE_TEST_SUITE_P(
    Levels, ClaimDataInLogsTest,
    ::testing::Values(
        ClaimDataCase{0, "[158 bytes: BIN=610020 Version=51 Code=B1 PCN=TUQDEMO Count=1 Provider=1234567893 "
                         "Date=20261209])", false},
        ClaimDataCase{1, "610020" "51" "B1" "TUQDEMO   " "1" "01" "1234567893     " "20261209" "CORVANEDEM"
                         "\\x1E\\x1CAM04\\x1CC2*********\\x1CCC****\\x1CCD*****", false},
        ClaimDataCase{2, "610020" "51" "B1" "TUQDEMO   " "1" "01" "1234567893     " "20261209" "CORVANEDEM"
                         "\\x1E\\x1CAM04\\x1CC2987654321\\x1CCCJOHN\\x1CCDSMITH", true}),
    [](const ::testing::TestParamInfo<ClaimDataCase>& info) { return "Level" + std::to_string(info.param.level); });

// Every pass starts a relay, and every relay sets up TLS; a certificate that
// ends soon is told once a day, not once a pass.
TEST_F(ClaimRoadTest, EndingCertificateIsNoticedOnceOverTls)
{
    TestCerts certs = MakeTestCerts(home.path());
    StartSwitch({"--tls", "--cert", QString::fromStdString(certs.serverCertFile), "--key",
                 QString::fromStdString(certs.serverKeyFile), "--ca", QString::fromStdString(certs.caFile)});
    SetEnableOutboundSSLCommunications(true);
    // The client certificate expires ten days from now: soon enough to warrant a notice, yet still
    // valid for the handshake.
    SetSSLCertificateFileName(MakeClientCertificate(certs, home.path() + "/ending.pem", 10 * kSecondsPerDay));
    SetSSLCAFileName(certs.caFile);
    SetSSLClientPassword(certs.clientPassword);
    DispatchController controller(view, notifier);
    ASSERT_TRUE(controller.OpenDataSource());
    // Two claims, each handled in its own pass; waiting for the relay to stop between them ensures
    // the second pass builds a new relay and TLS setup.
    for (std::string name : {"A", "B"}) {
        WriteFile(claims + "/" + name + ".clm", STX + sim::ClaimWithPrescription("0000042") + ETX);
        ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/" + name + ".rsp"); })) << Log();
        EXPECT_NE(ReadWholeFile(claims + "/" + name + ".rsp").find("ANP"), std::string::npos);  // paid
        ASSERT_TRUE(WaitFor([&] { return !controller.HasRelayThread() && !controller.State().filePassBusy; }));
    }
    // Two TLS setups, yet a single notice is allowed.
    ASSERT_EQ(notifier.notices.size(), 1u);
    // An rfind starting at position 0 only matches at the start, so this is a prefix check on the
    // notice text.
    EXPECT_EQ(notifier.notices[0].rfind("SSLCertificateFileName: the client certificate expires on ", 0), 0u);
    std::string log = Log();  // the general log has it once too
    // The notice text must appear in the general log exactly once: a second find beyond the first
    // one must fail.
    size_t first = log.find(notifier.notices[0]);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(notifier.notices[0], first + 1), std::string::npos);
}

// Under systemd the key's password comes as a credential: the settings file
// holds none, and the claim is still paid over TLS.
TEST_F(ClaimRoadTest, TlsKeyPasswordGivenOnlyAsACredential)
{
    // The client key is protected with the given password, so the handshake can only succeed if
    // the credential is actually read.
    TestCerts certs = MakeTestCerts(home.path(), "only-in-the-credential");
    StartSwitch({"--tls", "--cert", QString::fromStdString(certs.serverCertFile), "--key",
                 QString::fromStdString(certs.serverKeyFile), "--ca", QString::fromStdString(certs.caFile)});
    SetEnableOutboundSSLCommunications(true);
    SetSSLCertificateFileName(certs.clientFile);
    SetSSLCAFileName(certs.caFile);
    SetSSLClientPassword("");
    const std::string credentials = home.path() + "/credentials";
    QDir().mkpath(QString::fromStdString(credentials));
    // The credential file is named after the setting and ends in a newline; the paid response
    // below shows that the value was still accepted.
    WriteFile(credentials + "/SSLClientPassword", certs.clientPassword + "\n");
    ScopedEnvironment environment;
    // CREDENTIALS_DIRECTORY is the variable systemd uses to point a service at its credential
    // files.
    environment.set("CREDENTIALS_DIRECTORY", credentials);

    DispatchController controller(view, notifier);
    WriteFile(claims + "/A.clm", STX + sim::ClaimWithPrescription("0000042") + ETX);
    ASSERT_TRUE(controller.OpenDataSource()) << Log();
    ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/A.rsp"); })) << Log();
    EXPECT_NE(ReadWholeFile(claims + "/A.rsp").find("ANP"), std::string::npos);  // paid
    EXPECT_TRUE(WaitFor([&] { return !controller.HasRelayThread() && !controller.State().filePassBusy; }));
    EXPECT_TRUE(notifier.errors.empty());
    std::string logs = Log() + ReadWholeFile(home.path() + "/net.txt");
    // The password must reach neither the general log nor the network log.
    EXPECT_EQ(logs.find(certs.clientPassword), std::string::npos);
}

TEST_F(ClaimRoadTest, UnreachableSwitchCountsFailuresThenAnswersHostUnavailable)
{
    NoSwitch();
    // With two retries, the first failure is followed by a one-second pause before the final
    // attempt.
    SetClaimFileRetries(2);
    DispatchController controller(view, notifier);
    WriteFile(claims + "/B.clm", sim::ClaimWithPrescription("0000007"));
    ASSERT_TRUE(controller.OpenDataSource());

    // The status text shows the pause and the count after the first refused connection.
    ASSERT_TRUE(WaitFor([&] {
        return view.StatusText() == "Pausing 1 seconds before sending again.  (Failure 1 of 2)";
    })) << view.StatusText().toStdString() << Log();
    ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/B.rsp"); })) << Log();
    std::string response = ReadWholeFile(claims + "/B.rsp");
    // Once the retries are exhausted, the controller writes its own reject as the response,
    // carrying the SystemID from SetUp, and archives the claim like any other.
    EXPECT_NE(response.find("TUQ07 PROCESSOR UNAVAILABLE (ROADTEST)"), std::string::npos);
    EXPECT_NE(response.find("FB92"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return PathExists(archive + "/B.clm"); }));
    // After the reject the failure counter resets and polling continues, so the next claim starts
    // afresh.
    EXPECT_TRUE(WaitFor([&] { return controller.State().failureCount == 0 && controller.IsFileTimerEnabled(); }));
    EXPECT_NE(Log().find("Claim send Exception 'Could not establish network connection'"), std::string::npos);
    EXPECT_TRUE(notifier.errors.empty());
}

// Claim files answered TUQ07 because every switch host refuses: the data
// source is open, yet --status says not serving, since when and why, and so
// do the metrics, until a claim reaches the switch again.
TEST_F(ClaimRoadTest, UnreachableSwitchIsNotServingUntilAClaimReachesIt)
{
    NoSwitch();
    SetClaimFileRetries(1);
    DispatchController controller(view, notifier);
    ServiceStatus status(controller, false);
    WriteFile(claims + "/B.clm", sim::ClaimWithPrescription("0000007"));
    ASSERT_TRUE(controller.OpenDataSource());
    // One retry is enough to reach the TUQ07 reject quickly.
    ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/B.rsp"); })) << Log();
    ASSERT_NE(ReadWholeFile(claims + "/B.rsp").find("TUQ07"), std::string::npos);

    QJsonObject document = status.Document();
    EXPECT_EQ(document["dataSource"].toObject()["state"].toString(), "open");
    EXPECT_FALSE(document["serving"].toBool()) << Log();
    // A data source that is open but cannot reach the switch still counts as not serving, with
    // exit code 1.
    EXPECT_EQ(StatusExitCode(document), 1);
    const QJsonObject unreachable = document["switchUnreachable"].toObject();
    // The reason names the refused address, which is the dead port chosen by NoSwitch.
    const std::string why = "no switch host could be reached (127.0.0.1:" + std::to_string(GetOutboundPort1A()) +
                            " refused the connection)";
    EXPECT_EQ(unreachable["why"].toString().toStdString(), why);
    const QString since = unreachable["since"].toString();
    EXPECT_TRUE(QDateTime::fromString(since, Qt::ISODate).isValid()) << since.toStdString();
    EXPECT_NE(StatusLines(document).find("Not serving:    since " + since.toStdString() + ", " + why + "\n"),
              std::string::npos)
        << StatusLines(document);
    // The metrics report the same state as a switch_reachable gauge of 0.
    EXPECT_NE(MetricsText(CollectMetrics(controller)).find("\ncorvane_switch_reachable 0\n"), std::string::npos);

    // Starting the switch repoints port 1A while the controller stays open; the next polled claim
    // reaches the switch, and that one paid claim clears the unreachable state.
    StartSwitch();
    WriteFile(claims + "/C.clm", sim::ClaimWithPrescription("0000008"));
    ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/C.rsp"); })) << Log();
    EXPECT_NE(ReadWholeFile(claims + "/C.rsp").find("ANP"), std::string::npos);
    document = status.Document();
    EXPECT_TRUE(document["serving"].toBool());
    EXPECT_EQ(StatusExitCode(document), 0);
    EXPECT_TRUE(document["switchUnreachable"].isNull());
    EXPECT_EQ(StatusLines(document).find("Not serving:"), std::string::npos);
    EXPECT_NE(MetricsText(CollectMetrics(controller)).find("\ncorvane_switch_reachable 1\n"), std::string::npos);
    // The relay is given time to finish before the controller and the simulator go out of scope.
    controller.CloseDataSource();
    EXPECT_TRUE(WaitFor([&] { return !controller.HasRelayThread(); }));
}

TEST_F(ClaimRoadTest, SwitchThatNeverAnswersGetsTheRelaysTimeoutReply)
{
    // The switch accepts the claim but never replies, so only the relay's two-second overall
    // timeout ends the exchange.
    StartSwitch({"--no-answer"});
    SetOutboundOverallTimeout(2);
    DispatchController controller(view, notifier);
    WriteFile(claims + "/C.clm", sim::ClaimWithPrescription("0000003"));
    ASSERT_TRUE(controller.OpenDataSource());
    ASSERT_TRUE(WaitFor([&] { return PathExists(claims + "/C.rsp"); })) << Log();
    std::string response = ReadWholeFile(claims + "/C.rsp");
    EXPECT_NE(response.find("TUQ06 PROCESSOR TIMED OUT (ROADTEST)"), std::string::npos);
}

TEST_F(ClaimRoadTest, CancelDuringTheExchangeEndsThePass)
{
    // A 600-second delay keeps the switch from answering for the whole test.
    StartSwitch({"--delay", "600000"});
    DispatchController controller(view, notifier);
    WriteFile(claims + "/D.clm", sim::ClaimWithPrescription("0000004"));
    ASSERT_TRUE(controller.OpenDataSource());
    // The pass waits inside the timer's handler; Cancel arrives as an event
    // there, as a click would.
    bool cancelled = false;
    // The pass blocks inside the controller's timer handler, so test code can only run from the
    // event loop; this 20 ms timer watches for the awaiting-response status and presses Cancel at
    // that point.
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (view.StatusText().endsWith("  Awaiting response...")) {
            watcher.stop();
            controller.CancelButtonClick(true);
            cancelled = true;
        }
    });
    watcher.start();
    ASSERT_TRUE(WaitFor([&] { return cancelled; })) << Log();
    ASSERT_TRUE(WaitFor([&] { return !controller.State().filePassBusy; }));
    // This text differs from the socket-source cancel ("Cancel button clicked").
    EXPECT_EQ(view.StatusText(), "Awaiting user input to continue (Cancel clicked).");
    // After a cancel, polling stays off until the user acts, and the untouched claim file remains
    // in place for a later pass.
    EXPECT_FALSE(controller.IsFileTimerEnabled());
    EXPECT_FALSE(controller.HasRelayThread());
    EXPECT_FALSE(controller.IsActive());
    EXPECT_TRUE(PathExists(claims + "/D.clm"));  // nothing lost
    EXPECT_FALSE(PathExists(claims + "/D.rsp"));
}

TEST_F(ClaimRoadTest, SocketDataSourceServesPharmacyClients)
{
    StartSwitch();
    SetDataSourceSocketPort();
    DispatchController controller(view, notifier);
    ASSERT_TRUE(controller.OpenDataSource());
    // Unlike the file source, a socket source starts its relay as soon as it opens.
    EXPECT_TRUE(controller.HasRelayThread());

    // Four client connections sending five claims between them, each of which must be paid; exit
    // code 0 means the simulator saw all of that.
    sim::ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(GetInboundPort()), "--framing", "mxsock",
                                          "--twofish", "--connections", "4", "--claims", "5", "--expect-paid"});
    // The relay serves the clients on its own thread; blocking here is fine.
    EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.output().toStdString() << pharmacy.errors().toStdString();

    // The cancel takes effect synchronously: the relay is already gone when the call returns.
    controller.CancelButtonClick(true);
    EXPECT_FALSE(controller.HasRelayThread());
    EXPECT_EQ(view.StatusText(), "Awaiting user input to continue (Cancel button clicked).");
}

TEST_F(ClaimRoadTest, ExitDuringTheExchangeEndsThePassAndKeepsTheClaim)
{
    StartSwitch({"--delay", "600000"});
    // Far longer than the wait below: only an exchange that notices the
    // closed connection ends in time.
    SetOutboundOverallTimeout(100);
    SetHeight(250); // not a first run: the form stays hidden
    WriteFile(claims + "/E.clm", sim::ClaimWithPrescription("0000005"));
    // The form builds and opens its own controller, reached through Controller().
    TFendralForm form(CommandLine{}, view, notifier);
    bool exited = false;
    QObject::connect(&form, &TFendralForm::ExitFinished, [&] { exited = true; });
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (view.StatusText().endsWith("  Awaiting response...")) {
            watcher.stop();
            // The exit is requested mid-exchange; the claim must stay unanswered in the folder.
            form.ExitClick(false);
        }
    });
    watcher.start();

    ASSERT_TRUE(WaitFor([&] { return exited && !form.Controller().State().filePassBusy; })) << Log();
    EXPECT_FALSE(form.Controller().HasRelayThread());
    EXPECT_FALSE(form.Controller().IsSwitchConnectionOpen());
    EXPECT_TRUE(PathExists(claims + "/E.clm"));
    EXPECT_FALSE(PathExists(claims + "/E.rsp"));
    std::string log = Log();
    // The exit is logged before the data source is closed.
    EXPECT_LT(log.find("Exit invoked."), log.find("CloseDataSource called"));
    EXPECT_NE(log.find("Header data received prior to error (0)"), std::string::npos);
}

TEST_F(ClaimRoadTest, RelayThatDropsTheConnectionStopsAtTheCeiling)
{
    // The relay expects another framing: it refuses the main window's claim
    // as over-long and drops the connection, pass after pass.
    StartSwitch();
    // Format 2 differs from the format 1 used for claim files in SetUp, which is why the relay
    // refuses the claim.
    SetInboundSocketFormat(2);
    SetClaimFileRetries(2);
    DispatchController controller(view, notifier);
    WriteFile(claims + "/F.clm", sim::ClaimWithPrescription("0000006"));
    ASSERT_TRUE(controller.OpenDataSource());

    // With two retries, the pass gives up on this status; the counter is reset and polling stops.
    ASSERT_TRUE(WaitFor([&] {
        return view.StatusText() == "Awaiting user input to continue (max tries exceeded).";
    })) << view.StatusText().toStdString() << Log();
    EXPECT_FALSE(controller.IsFileTimerEnabled());
    EXPECT_EQ(controller.State().failureCount, 0);
    EXPECT_TRUE(PathExists(claims + "/F.clm"));
    EXPECT_FALSE(PathExists(claims + "/F.rsp"));
    EXPECT_TRUE(notifier.errors.empty());

    // Send starts polling again.
    controller.SendButtonClick();
    EXPECT_TRUE(controller.IsFileTimerEnabled());
}

// Unattended, a wait for the user ends by itself after the pause.
TEST_F(ClaimRoadTest, UnattendedWaitForSettingsResumesAfterThePause)
{
    SetDataSourceType("");
    // The same missing-settings Send, attended and unattended, with a fresh notifier and
    // controller each time.
    for (bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        RecordingNotifier seen;
        DispatchController controller(view, seen);
        controller.SetUnattended(unattended);
        controller.SetResumePause(100);

        controller.SendButtonClick();

        ASSERT_EQ(seen.messages.size(), 1u);
        ASSERT_EQ(seen.waits.size(), 1u);
        EXPECT_EQ(seen.waits[0].reason, "Set Connection and Data Source parameters in the Options Panel.");
        // Only an unattended wait carries a retry time and leaves a resume pending.
        EXPECT_EQ(seen.waits[0].retrySeconds, unattended ? 1 : 0);
        EXPECT_EQ(controller.IsResumePending(), unattended);
        if (unattended) {
            // A second message shows that the resumed Send ran by itself after the 100 ms pause
            // and hit the same problem again.
            EXPECT_TRUE(WaitFor([&] { return seen.messages.size() >= 2; }, 30));
        }
    }
}

// A persistent socket source whose switch is down at start opens the
// inbound port once the switch answers, without anybody pressing Send.
TEST_F(ClaimRoadTest, SocketSourceOpensOnceTheSwitchIsUp)
{
    NoSwitch();
    SetDataSourceSocketPort();
    SetPersistentOutboundConnection(true);
    DispatchController controller(view, notifier);
    controller.SetResumePause(200);

    // With a persistent connection the open still reports success even though the relay could not
    // start; the controller waits with a retry time instead of failing.
    EXPECT_TRUE(controller.OpenDataSource());
    EXPECT_FALSE(controller.HasRelayThread());
    ASSERT_EQ(notifier.waits.size(), 1u);
    EXPECT_GT(notifier.waits[0].retrySeconds, 0);
    EXPECT_EQ(view.StatusText().toStdString(),
              "SSL connection failure -- User input required!: no switch host could be reached (127.0.0.1:" +
                  std::to_string(GetOutboundPort1A()) + " refused the connection)");

    // The new switch port is set while the controller waits; the pending resume picks it up
    // without any Send.
    StartSwitch();
    EXPECT_TRUE(WaitFor([&] { return controller.IsRelayStarted(); }))
        << Log();
    controller.CloseDataSource();
    EXPECT_TRUE(WaitFor([&] { return !controller.HasRelayThread(); }));
}

// Without settings the user is sent to the Options Panel, told which file was
// looked for and what is wrong with it.
TEST(SettingsFileProblemTest, MissingOrEmptySettingsFileIsNamed)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "missing");
        // A fresh home per case, so SettingsFilePath points at a file that is either absent or
        // created below with zero length.
        TestHome home;
        std::string path = SettingsFilePath();
        if (empty) {
            // The file's directory may not exist yet, so it is created before the empty file is
            // written.
            QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
            WriteFile(path, "");
        }
        HeadlessView view;
        RecordingNotifier seen;
        DispatchController controller(view, seen);

        controller.SendButtonClick();

        std::string problem = "The settings file '" + path + (empty ? "' is empty." : "' does not exist.");
        ASSERT_EQ(seen.messages.size(), 1u);
        // The general prompt and the file-specific problem are joined by two spaces, and the
        // wait's reason carries the identical text.
        EXPECT_EQ(seen.messages[0], "Set Connection and Data Source parameters in the Options Panel.  " + problem);
        ASSERT_EQ(seen.waits.size(), 1u);
        EXPECT_EQ(seen.waits[0].reason, seen.messages[0]);
    }
}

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
    // Format 2 matches the TuqHeader framing of the InboundClient connections below.
    SetInboundSocketFormat(2);
    SetEnableNetwork1(true);
    SetOutboundHostName1("127.0.0.1");
    SetOutboundPort1A(switchPort);
    // A three-second overall timeout bounds how long the in-flight claim waits before the old
    // relay answers it.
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
    // The REQ( line in the network log shows the claim was forwarded to the switch, so it is truly
    // in flight when the reload begins.
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(home.path() + "/net.txt").find("REQ(") != std::string::npos; }));

    // New settings; the new relay finds no switch, so its reject shows the
    // SystemID it was started with.
    const int newPort = sim::UnusedLoopbackPort();
    // The new settings differ in inbound port, SystemID and switch port; the new switch port has
    // no listener.
    SetInboundPort(newPort);
    SetSystemID("NEWID");
    SetOutboundPort1A(sim::UnusedLoopbackPort());
    controller.ReloadDataSource();

    std::optional<InboundClient::Reply> answer = early.ReadReply();
    ASSERT_TRUE(answer) << ReadWholeFile(home.path() + "/net.txt");
    // The old relay answers the claim it already holds with its own timeout reject, under the
    // SystemID it started with.
    EXPECT_NE(answer->data.find("TUQ06 PROCESSOR TIMED OUT (OLDID)"), std::string::npos) << answer->data;

    // The new relay listens on the new port, while the old port no longer accepts connections.
    ASSERT_TRUE(WaitFor([&] { return InboundClient(newPort, InboundFraming::TuqHeader, false).connected(); }))
        << ReadWholeFile(home.path() + "/log.txt");
    EXPECT_FALSE(InboundClient(oldPort, InboundFraming::TuqHeader, false).connected());
    InboundClient late(newPort, InboundFraming::TuqHeader, false);
    late.SendClaim(Tuq12("LATE"), SampleClaim("L"));
    answer = late.ReadReply();
    ASSERT_TRUE(answer);
    // The new relay cannot reach the dead switch port and rejects with the new SystemID.
    EXPECT_NE(answer->data.find("TUQ07 PROCESSOR UNAVAILABLE (NEWID)"), std::string::npos) << answer->data;

    controller.CloseDataSource();
    EXPECT_FALSE(controller.HasRelayThread());
}
