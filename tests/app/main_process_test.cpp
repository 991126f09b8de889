#include "config/com_ports.h"
#include "config/settings.h"
#include "notify_socket.h"
#include "pty_pair.h"
#include "sim_support.h"
#include "test_env.h"
#include "virtual_display.h"
#include "wait_for.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString CorvaneBinary()
{
    return QString::fromStdString(ProgramPath("corvane"));
}

int Count(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logPath = home.path() + "/log.txt";
        home.writeSettings("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store9]\n" + LogLines());
    }
    // Standard error is kept for the test when an environment is given.
    std::unique_ptr<QProcess> Start(const QStringList& args,
                                    std::optional<QProcessEnvironment> environment = std::nullopt)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(environment ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
        if (environment)
            process->setProcessEnvironment(*environment);
        process->start(CorvaneBinary(), args);
        EXPECT_TRUE(process->waitForStarted(30000));
        return process;
    }
    std::string Log() const { return ReadWholeFile(logPath); }
    // The general log's settings lines, into logPath.
    std::string LogLines() const
    {
        return "\"EnableDebugMessages\"=\"1\"\n\"DebugFileName\"=\"" + logPath + "\"\n";
    }
    // Store9 takes claims from home/claims (made here) through a relay on
    // inboundPort, plus the extra lines; returns the claim folder.
    std::string WriteClaimFolderSettings(const std::string& extra, int inboundPort = 9)
    {
        const std::string claims = home.path() + "/claims";
        QDir().mkpath(QString::fromStdString(claims));
        home.writeSettings("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store9]\n" + extra +
                           "\"DataSourceType\"=\"File\"\n\"ClaimFileMask\"=\"" + claims + "/*.clm\"\n"
                           "\"InboundHostName\"=\"127.0.0.1\"\n\"InboundPort\"=dword:" +
                           QString::number(inboundPort, 16).rightJustified(8, '0').toStdString() + "\n"
                           "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"127.0.0.1\"\n"
                           "\"OutboundPort1A\"=dword:00000009\n\"EnableOutboundTwofishSecurity\"=\"1\"\n");
        return claims;
    }

    TestHome home;
    std::string logPath;
};

} // namespace

TEST_F(ProcessTest, SecondInstanceLeavesOnlyTheBannerSighupSendsSigtermEnds)
{
    auto first = Start({"-headless", "/config", "Store9"});
    ASSERT_TRUE(WaitFor([&] { return Log().find("End of Options Button Click action.") != std::string::npos; }));

    auto second = Start({"-headless", "-CONFIG", "Store9"});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(Count(Log(), "Corvane:  ******** Top of WinMain ********"), 2);

    // Another configuration name runs beside the first.
    auto other = Start({"-headless", "/config", "Other"});
    EXPECT_FALSE(other->waitForFinished(1500));
    EXPECT_EQ(first->state(), QProcess::Running);

    // SIGHUP runs Send: the settings are still incomplete, which it reports.
    ::kill(static_cast<pid_t>(first->processId()), SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return Log().find("Received signal to reload the settings.") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] {
        return Count(Log(), "Message: Set Connection and Data Source parameters in the Options Panel.") == 2;
    }));

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ::kill(static_cast<pid_t>(other->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    ASSERT_TRUE(other->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);

    std::string log = Log();
    size_t exit = log.find("Exit invoked.");
    size_t end = log.find("Corvane:  End");
    size_t exited = log.find("******** Corvane Exited ********");
    ASSERT_NE(exit, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(exited, std::string::npos);
    EXPECT_LT(exit, end);
    EXPECT_LT(end, exited);
}

// Started again from the desktop, Corvane shows the running one's window;
// headless, the second start only says who serves the configuration.
TEST_F(ProcessTest, SecondStartWithADisplayShowsTheRunningWindow)
{
    WriteClaimFolderSettings(LogLines(), sim::UnusedLoopbackPort());
    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert("QT_QPA_PLATFORM", "offscreen");
    auto first = Start({"/config", "Store9"}, offscreen);
    ASSERT_TRUE(WaitFor([&] { return Log().find("Activated File Data Source timer.") != std::string::npos; }))
        << first->readAllStandardError().toStdString() << Log();

    struct Case {
        QStringList args;
        int exitCode;
        std::string said;
    };
    for (const Case& c :
         {Case{{"/config", "Store9", "-headless"}, 1, "corvane: another Corvane already serves the configuration 'Store9'"},
          Case{{"/config", "Store9"}, 0, "corvane: the Corvane already serving the configuration 'Store9' shows its window"}}) {
        QProcess second;
        second.setProcessEnvironment(offscreen);
        second.start(CorvaneBinary(), c.args);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        std::string errors = second.readAllStandardError().toStdString();
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    }
    EXPECT_EQ(Count(Log(), "A second start asked for the window."), 1);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    // The window was open at exit, so it was shown.
    std::string settings = ReadWholeFile(home.settingsFile());
    EXPECT_NE(settings.find("\"Visible\"=\"1\""), std::string::npos) << settings;
}

TEST_F(ProcessTest, UnreachableDisplayRunsHeadless)
{
    auto process = Start({"/config", "Store9"}, OnDisplay(UnusedDisplayName()));
    ASSERT_TRUE(WaitFor([&] { return Log().find("End of Options Button Click action.") != std::string::npos; }))
        << process->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(30000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    std::string errors = process->readAllStandardError().toStdString();
    EXPECT_NE(errors.find("corvane: cannot reach the display ':"), std::string::npos) << errors;
    EXPECT_NE(Log().find("Message: Set Connection and Data Source parameters"), std::string::npos);
}

TEST_F(ProcessTest, SigtermEndsTheProgramWhileItsWindowIsShown)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty());
    // A first start shows the window; the start-up tick then asks for the
    // settings in a message box.
    auto process = Start({"/config", "Store9"}, OnDisplay(display.name()));
    ASSERT_TRUE(WaitFor([&] { return Log().find("Application File Version:") != std::string::npos; }))
        << process->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(30000)) << Log();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    std::string log = Log();
    ASSERT_NE(log.find("Exit invoked."), std::string::npos);
    EXPECT_LT(log.find("Exit invoked."), log.find("******** Corvane Exited ********"));
}

// A service shows its progress in the journal: each status text, time-stamped
// on standard error, and what it waits for.
TEST_F(ProcessTest, HeadlessStatusTextsReachStandardError)
{
    const std::string claims = WriteClaimFolderSettings("\"ClaimFileRetryDelay\"=dword:00000001\n");
    std::ofstream(claims + "/A.clm") << "CLAIM";
    auto corvane = Start({"/config", "Store9", "-headless"}, QProcessEnvironment::systemEnvironment());
    std::string errors;
    EXPECT_TRUE(WaitFor([&] {
        corvane->waitForReadyRead(100);
        errors += corvane->readAllStandardError().toStdString();
        return errors.find("(Failure 1 of 3)") != std::string::npos;
    })) << errors;
    EXPECT_NE(errors.find(">corvane: Connecting to Tuq Network...\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.front(), '<');
    corvane->terminate();
    EXPECT_TRUE(corvane->waitForFinished(30000));
}

// Under systemd, standard error is a pipe that $JOURNAL_STREAM names: each
// line carries its syslog priority, so that journalctl -p err shows the problems.
TEST_F(ProcessTest, UnderTheJournalEachLineCarriesItsPriority)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    struct stat status {};
    ASSERT_EQ(::fstat(ends[1], &status), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("JOURNAL_STREAM", QString("%1:%2").arg(status.st_dev).arg(status.st_ino));
    QProcess corvane;
    corvane.setProcessEnvironment(environment);
    corvane.setChildProcessModifier([writeEnd = ends[1]] { ::dup2(writeEnd, 2); });
    corvane.start(CorvaneBinary(), {"/config", "Store9", "-headless"});
    ASSERT_TRUE(corvane.waitForStarted(30000));
    ::close(ends[1]);
    std::string errors;
    EXPECT_TRUE(WaitFor([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            errors.append(buffer, static_cast<size_t>(got));
        return errors.find("Waiting: ") != std::string::npos;
    })) << errors;
    EXPECT_NE(errors.find("<4><"), std::string::npos) << errors;
    EXPECT_NE(errors.find(">corvane: Waiting: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("<4>corvane: Set Connection and Data Source parameters"), std::string::npos) << errors;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("<3>") || line.starts_with("<4>") || line.starts_with("<6>")) << line;
    corvane.terminate();
    EXPECT_TRUE(corvane.waitForFinished(30000));
    ::close(ends[0]);
}

// Under systemd Corvane says when it is ready, what it does, when it reloads
// and stops, and pings the watchdog.
TEST_F(ProcessTest, SystemdHearsReadinessStatusReloadStopAndWatchdog)
{
    const std::string ready = "READY=1\nSTATUS=Serving claims from " +
                              WriteClaimFolderSettings(LogLines()) + "/*.clm (claim files)\n\n";
    NotifySocket systemd(home.path() + "/notify");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", QString::fromStdString(home.path() + "/notify"));
    environment.insert("WATCHDOG_USEC", "1000000");
    auto corvane = Start({"/config", "Store9", "-headless"}, environment);

    ASSERT_TRUE(systemd.Await(ready)) << systemd.Messages();
    EXPECT_TRUE(systemd.Await("STATUS=No claim files to send.\n\n")) << systemd.Messages();
    EXPECT_TRUE(systemd.Await("WATCHDOG=1\n\n")) << systemd.Messages();

    const size_t beforeReload = systemd.Messages().size();
    ::kill(static_cast<pid_t>(corvane->processId()), SIGHUP);
    ASSERT_TRUE(systemd.Await("RELOADING=1\nMONOTONIC_USEC=", beforeReload)) << systemd.Messages();
    const size_t reloading = systemd.Messages().find("RELOADING=1", beforeReload);
    EXPECT_TRUE(systemd.Await(ready, reloading)) << systemd.Messages();

    ::kill(static_cast<pid_t>(corvane->processId()), SIGTERM);
    EXPECT_TRUE(systemd.Await("STOPPING=1\n\n")) << systemd.Messages();
    ASSERT_TRUE(corvane->waitForFinished(30000));
    EXPECT_EQ(corvane->exitCode(), 0);
}

// Settings that leave nothing to serve: ready all the same, saying why it waits.
TEST_F(ProcessTest, SystemdHearsWhyCorvaneWaits)
{
    NotifySocket systemd(home.path() + "/notify");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", QString::fromStdString(home.path() + "/notify"));
    auto corvane = Start({"/config", "Store9", "-headless"}, environment);
    EXPECT_TRUE(systemd.Await("READY=1\nSTATUS=Waiting: ")) << systemd.Messages();
    EXPECT_EQ(systemd.Messages().find("WATCHDOG=1"), std::string::npos);
    corvane->terminate();
    ASSERT_TRUE(corvane->waitForFinished(30000));
}

TEST_F(ProcessTest, HelpVersionAndUnknownOptionsEndAtOnce)
{
    struct Case {
        QStringList args;
        int exitCode;
        QString output;  // on standard output, or on standard error for a failure
    };
    for (const Case& c : {Case{{"--help"}, 0, "Usage: corvane"}, Case{{"-V"}, 0, "OpenSSL "},
                          Case{{"--bogus"}, 2, "corvane: unknown option '--bogus'"},
                          Case{{"--status", "--system"}, 2, "corvane: --system needs /config NAME"},
                          Case{{"/config", "Store9", "--system"}, 2, "corvane: --system goes with --status"}}) {
        QProcess corvane;
        corvane.start(CorvaneBinary(), c.args);
        ASSERT_TRUE(corvane.waitForFinished(30000)) << c.args.join(' ').toStdString();
        EXPECT_EQ(corvane.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        QString text = c.exitCode == 0 ? corvane.readAllStandardOutput() : corvane.readAllStandardError();
        EXPECT_TRUE(text.contains(c.output)) << text.toStdString();
    }
    EXPECT_EQ(Log().find("Top of WinMain"), std::string::npos);
}

// Started on a spoilt file, Corvane would run on defaults nobody chose; a
// file spoilt while it runs is said at each reload and it goes on.
TEST_F(ProcessTest, UnreadableSettingsEndAStartAndAreSaidAtEachReload)
{
    QDir(QString::fromStdString(home.path())).mkpath("TuqData");
    const std::string broken = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n"
                               "\"DebugFileName\"=\"C:\\TuqData\\log.txt\"\n";
    const std::string where = home.settingsFile() + " line 3 cannot be read";
    home.writeSettings(broken);
    for (const QStringList& args : {QStringList{"-headless"}, QStringList{"--print-settings"}}) {
        QProcess corvane;
        corvane.start(CorvaneBinary(), args);
        ASSERT_TRUE(corvane.waitForFinished(30000)) << args.join(' ').toStdString();
        EXPECT_EQ(corvane.exitCode(), 1) << args.join(' ').toStdString();
        std::string errors = corvane.readAllStandardError().toStdString();
        EXPECT_EQ(errors.rfind("corvane: settings file ", 0), 0u) << errors;
        EXPECT_NE(errors.find(where), std::string::npos) << errors;
        EXPECT_TRUE(corvane.readAllStandardOutput().isEmpty());
    }

    home.writeSettings("REGEDIT4\n");
    QProcess corvane;
    corvane.setReadChannel(QProcess::StandardError);
    corvane.start(CorvaneBinary(), {"-headless"});
    ASSERT_TRUE(corvane.waitForStarted(30000));
    std::string errors;
    auto said = [&](const std::string& what, int times) {
        return WaitFor([&] {
            corvane.waitForReadyRead(100);
            errors += corvane.readAllStandardError().toStdString();
            return Count(errors, what) >= times;
        });
    };
    // Incomplete settings make it wait for a reload: it is running.
    ASSERT_TRUE(said("Waiting: ", 1)) << errors;
    home.writeSettings(broken);
    ::kill(static_cast<pid_t>(corvane.processId()), SIGHUP);
    ASSERT_TRUE(said("corvane: error: The general log is off: ", 1)) << errors;
    EXPECT_NE(errors.find(where), std::string::npos) << errors;
    ::kill(static_cast<pid_t>(corvane.processId()), SIGHUP);
    ASSERT_TRUE(said("corvane: error: The general log is off: ", 2)) << "a reload says it again: " << errors;
    ::kill(static_cast<pid_t>(corvane.processId()), SIGTERM);
    ASSERT_TRUE(corvane.waitForFinished(30000));
    EXPECT_EQ(corvane.exitCode(), 0);
    // Once by the start that ended, once by the running Corvane.
    EXPECT_EQ(Count(ReadWholeFile(home.path() + "/TuqData/TuqLog.txt"), "Settings cannot be read: "), 2);
}

// The whole serial road as processes: pharmacy-sim on one end of a socat pty
// pair, corvane with the serial source on the other, its relay, and the
// switch simulator.
namespace {

class SerialRoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ptys.Ready()); }

    // Starts the switch and corvane on the modem end in the given profile;
    // with a display, corvane shows its window and tray icon there.
    void StartCorvane(int profile, bool lrc, bool visa2, const QStringList& switchFaults = {},
                      const QString& display = {})
    {
        switchSim = std::make_unique<sim::ToolProcess>(
            "tuq-switch-sim", QStringList{"--port", "0", "--twofish"} + switchFaults);
        std::uint16_t switchPort = switchSim->waitForListening();
        ASSERT_NE(switchPort, 0);

        SetDataSourceSerialPort();
        SetEnableDebugMessages(true);
        SetDebugFileName(home.path() + "/TuqLog.txt");
        SetSystemID("SERIALRD");
        SetInboundHostName("127.0.0.1");
        SetInboundPort(sim::UnusedLoopbackPort());
        SetInboundSocketFormat(1);
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(switchPort);
        SetOutboundPort1B(0);
        SetEnableOutboundTwofishSecurity(true);
        SetPharmacyConfig(profile);
        SetComNumber(1);
        SetComPortDevice(1, ptys.PathB());
        SetLrc(lrc);
        SetVisa2(visa2);
        SetEnqHalfSecDelay(false);

        if (display.isEmpty())
            corvane = std::make_unique<sim::ToolProcess>("corvane", QStringList{"-headless"});
        else
            corvane = std::make_unique<sim::ToolProcess>("corvane", QStringList{}, OnDisplay(display));
        ASSERT_TRUE(WaitForLog("OpenSourcePort successful.")) << Log();
    }

    std::string Log() const { return ReadWholeFile(home.path() + "/TuqLog.txt"); }
    // The end of the general log, where a failure's reason usually is.
    std::string LogTail() const
    {
        std::string log = Log();
        return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    bool WaitForLog(const std::string& text, int seconds = 60)
    {
        for (int waited = 0; waited < seconds * 20; ++waited) {
            if (Log().find(text) != std::string::npos)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    std::unique_ptr<sim::ToolProcess> Pharmacy(const QStringList& args)
    {
        return std::make_unique<sim::ToolProcess>(
            "pharmacy-sim",
            QStringList{"--serial", QString::fromStdString(ptys.PathA()), "--timeout", "30"} + args);
    }

    TestHome home;
    PtyPair ptys;
    std::unique_ptr<sim::ToolProcess> switchSim;
    std::unique_ptr<sim::ToolProcess> corvane;
};

struct RoadCase {
    int profile;
    bool lrc;
    bool visa2;
};

void PrintTo(const RoadCase& c, std::ostream* out)
{
    *out << "profile " << c.profile << (c.lrc ? " lrc" : "") << (c.visa2 ? " visa2" : " visa1");
}

class SerialRoadCaseTest : public SerialRoadTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(SerialRoadCaseTest, EveryClaimGetsItsPaidResponse)
{
    const RoadCase& c = GetParam();
    StartCorvane(c.profile, c.lrc, c.visa2);
    QStringList args{"--profile", QString::number(c.profile), "--claims", "3", "--expect-paid"};
    if (c.lrc)
        args << "--lrc";
    if (c.visa2)
        args << "--visa2";
    auto pharmacy = Pharmacy(args);
    EXPECT_EQ(pharmacy->waitForExit(), 0) << pharmacy->output().toStdString()
                                          << pharmacy->errors().toStdString() << Log();
    EXPECT_NE(pharmacy->output().indexOf("claims=3 ok=3 failed=0"), -1)
        << pharmacy->output().toStdString();
    EXPECT_EQ(corvane->terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SerialRoadCaseTest,
                         ::testing::Values(RoadCase{0, true, false}, RoadCase{0, false, true},
                                           RoadCase{1, false, false}, RoadCase{1, true, true},
                                           RoadCase{4, true, true}, RoadCase{7, false, false},
                                           RoadCase{7, true, true}));

// The switch drops the connection: the relay's TUQ02 reject reaches the
// pharmacy as an ordinary response in VISA framing.
TEST_F(SerialRoadTest, SwitchFaultArrivesAsTheRelaysReject)
{
    SetLogClaimData(2);  // the reject's message is read in the log
    StartCorvane(0, true, false, {"--close"});
    auto pharmacy = Pharmacy({"--profile", "0", "--lrc", "--claims", "1"});
    EXPECT_EQ(pharmacy->waitForExit(), 0) << pharmacy->errors().toStdString() << Log();
    EXPECT_NE(Log().find("TUQ02 HOST DISCONNECTED (SERIALRD)"), std::string::npos) << Log();
    EXPECT_EQ(corvane->terminate(), 0);
}

// Every line of the serial road that shows a claim's or response's bytes,
// the serial port's own chunks and the relay's included, keeps the
// pharmacy's sample patient out at the default "LogClaimData".
TEST_F(SerialRoadTest, SerialLinesKeepNoPatientValues)
{
    SetEnableSerialPortMessages(true);
    SetEnableNetworkDebugMessages(true);
    SetNetworkDebugFileName(home.path() + "/TuqNetLog.txt");
    StartCorvane(0, true, false);
    auto pharmacy = Pharmacy({"--profile", "0", "--lrc", "--claims", "1", "--expect-paid"});
    EXPECT_EQ(pharmacy->waitForExit(), 0) << pharmacy->errors().toStdString() << Log();
    EXPECT_EQ(corvane->terminate(), 0);

    const std::string general = Log();
    const std::string network = ReadWholeFile(home.path() + "/TuqNetLog.txt");
    for (const char* line : {"Source Port Data Received (", "ClaimDataPacketStringPacket(", "SndBuf(", "Resp("})
        EXPECT_NE(general.find(line), std::string::npos) << line << "\n" << general;
    EXPECT_NE(network.find("REQ("), std::string::npos) << network;
    for (const char* value : {"JOHN", "SMITH", "19800101", "987654321"}) {
        EXPECT_EQ(general.find(value), std::string::npos) << value << "\n" << general;
        EXPECT_EQ(network.find(value), std::string::npos) << value << "\n" << network;
    }
}

// Corvane stops while the switch sits on a claim: the pharmacy hears EOT and
// the NO CARRIER report, never a stale or made-up response.
TEST_F(SerialRoadTest, StopMidClaimGivesEotAndNoCarrier)
{
    StartCorvane(0, false, false, {"--no-answer"});
    auto pharmacy = Pharmacy({"--profile", "0", "--claims", "1"});
    ASSERT_TRUE(WaitForLog("SndBuf(")) << Log();
    EXPECT_EQ(corvane->terminate(), 0);
    EXPECT_EQ(pharmacy->waitForExit(), 1);
    EXPECT_NE(pharmacy->errors().indexOf("Corvane hung up (<EOT>, NO CARRIER) instead of answering"), -1)
        << pharmacy->errors().toStdString() << pharmacy->output().toStdString();
}

// The adapter is unplugged (socat ends) and comes back under the same link
// name: the next claim goes through without a restart or a signal, headless
// and with the window.
class AdapterBackTest : public SerialRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AdapterBackTest, ClaimGoesThroughAfterTheAdapterCameBack)
{
    const bool withWindow = GetParam();
    std::unique_ptr<VirtualDisplay> display;
    if (withWindow) {
        display = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display->name().isEmpty());
    }
    StartCorvane(0, true, false, {}, display ? display->name() : QString());
    const QStringList claim{"--profile", "0", "--lrc", "--claims", "1", "--expect-paid"};
    auto before = Pharmacy(claim);
    ASSERT_EQ(before->waitForExit(), 0) << before->errors().toStdString() << Log();

    const std::string port = "Serial port COM1 (" + ptys.PathB() + ")";
    ptys.Unplug();
    ASSERT_TRUE(WaitForLog(port + " lost: Input/output error")) << Log();
    ASSERT_TRUE(ptys.PlugIn());
    ASSERT_TRUE(WaitForLog(port + " is back.")) << Log();

    auto after = Pharmacy(claim);
    EXPECT_EQ(after->waitForExit(), 0) << after->errors().toStdString() << Log();
    EXPECT_NE(after->output().indexOf("claims=1 ok=1 failed=0"), -1) << after->output().toStdString();
    EXPECT_EQ(corvane->terminate(), 0);
    // Headless, the notices are standard-error lines; the window's go to its tray.
    EXPECT_EQ(corvane->errors().indexOf(QString::fromStdString(port + " is back.")) != -1, !withWindow)
        << corvane->errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(HeadlessAndWindow, AdapterBackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Window" : "Headless";
                         });

// The adapter goes while the switch sits on a claim: the claim ends as a
// failed one at once, and the port is waited for.
TEST_F(SerialRoadTest, PortLostMidClaimFailsTheClaim)
{
    StartCorvane(0, false, false, {"--no-answer"});
    auto pharmacy = Pharmacy({"--profile", "0", "--claims", "1"});
    ASSERT_TRUE(WaitForLog("SndBuf(")) << Log();
    ptys.Unplug();
    EXPECT_TRUE(WaitForLog("Serial port claim send aborted.")) << Log();
    EXPECT_TRUE(WaitForLog("again every 5 seconds.")) << Log();
    EXPECT_EQ(corvane->terminate(), 0);
}

// The pharmacy's end of the line, raw, for bytes no pharmacy system sends.
class RawLine {
public:
    explicit RawLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~RawLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }

    // Writes every byte, reading what comes back meanwhile; false when the
    // line took nothing for `seconds`.
    bool Write(const std::string& bytes, int seconds = 60)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, seconds * 1000) <= 0)
                return false;
            Drain();
            if (p.revents & POLLOUT) {
                ssize_t n = ::write(fd_, bytes.data() + sent, std::min<size_t>(4096, bytes.size() - sent));
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
        }
        return true;
    }
    // Reads until `text` was heard after `mark`; false after `seconds`.
    bool Hear(const std::string& text, size_t mark, int seconds)
    {
        for (int waited = 0; waited < seconds * 20; ++waited) {
            Drain();
            if (heard_.find(text, mark) != std::string::npos)
                return true;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return false;
    }
    size_t Mark() const { return heard_.size(); }
    // Reads until the line has said nothing for `quiet` seconds; false if
    // it still talks after `seconds`.
    bool AwaitQuiet(int quiet, int seconds)
    {
        size_t heard = heard_.size();
        int silent = 0;
        for (int waited = 0; waited < seconds * 20; ++waited) {
            Drain();
            silent = heard_.size() == heard ? silent + 1 : 0;
            heard = heard_.size();
            if (silent >= quiet * 20)
                return true;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return false;
    }

private:
    void Drain()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            heard_.append(buffer, static_cast<size_t>(n));
    }
    int fd_;
    std::string heard_;
};

std::string SeededNoise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A megabyte of line noise, with whatever it dials and hangs up: afterwards
// the modem still answers ATZ with OK, and Corvane ends when told to.
TEST_F(SerialRoadTest, LineNoiseLeavesTheModemAnswering)
{
    StartCorvane(0, false, false);
    RawLine line(ptys.PathA());
    ASSERT_TRUE(line.Open());
    // The noise dials now and then, and may hang up while a dial waits for
    // the relay to start (whether it does depends on timing).
    ASSERT_TRUE(line.Write(SeededNoise(1 << 20, 20261213)));
    bool answered = false;
    for (int attempt = 0; attempt < 30 && !answered; ++attempt) {
        const size_t mark = line.Mark();
        ASSERT_TRUE(line.Write("\x04+++ATZ\r"));
        answered = line.Hear("OK\r\n", mark, 5);
    }
    EXPECT_TRUE(answered) << Log().substr(0, 20000);
    // The OK heard may answer a command of the noise, still being worked
    // through: the last reset is sent once the line has gone quiet.
    ASSERT_TRUE(line.AwaitQuiet(2, 120));
    const size_t mark = line.Mark();
    ASSERT_TRUE(line.Write("ATZ\r"));
    EXPECT_TRUE(line.Hear("OK\r\n", mark, 30)) << LogTail();
    // An exit that meets a modem command still being handled is a case of
    // its own, not line noise: the line settles first.
    ASSERT_TRUE(line.AwaitQuiet(2, 120));
    EXPECT_EQ(corvane->terminate(), 0) << LogTail() << corvane->errors().toStdString();
}

}  // namespace
