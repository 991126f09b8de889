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

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <optional>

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

// systemd's end of $NOTIFY_SOCKET: a datagram socket in the test's home.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~NotifySocket() { ::close(fd_); }
    // Every message so far, in order, each ending with an empty line.
    const std::string& Messages()
    {
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            messages_ += std::string(buffer, static_cast<size_t>(got)) + "\n\n";
        return messages_;
    }
    bool Await(const std::string& text, size_t from = 0)
    {
        return WaitFor([&] { return Messages().find(text, from) != std::string::npos; });
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string messages_;
};

// Under systemd Corvane says when it is ready, what it does, when it reloads
// and stops, and pings the watchdog.
TEST_F(ProcessTest, SystemdHearsReadinessStatusReloadStopAndWatchdog)
{
    WriteClaimFolderSettings(LogLines());
    NotifySocket systemd(home.path() + "/notify");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", QString::fromStdString(home.path() + "/notify"));
    environment.insert("WATCHDOG_USEC", "1000000");
    auto corvane = Start({"/config", "Store9", "-headless"}, environment);

    ASSERT_TRUE(systemd.Await("READY=1\n\n")) << systemd.Messages();
    EXPECT_TRUE(systemd.Await("STATUS=No claim files to send.\n\n")) << systemd.Messages();
    EXPECT_TRUE(systemd.Await("WATCHDOG=1\n\n")) << systemd.Messages();

    const size_t beforeReload = systemd.Messages().size();
    ::kill(static_cast<pid_t>(corvane->processId()), SIGHUP);
    ASSERT_TRUE(systemd.Await("RELOADING=1\nMONOTONIC_USEC=", beforeReload)) << systemd.Messages();
    const size_t reloading = systemd.Messages().find("RELOADING=1", beforeReload);
    EXPECT_TRUE(systemd.Await("READY=1\n\n", reloading)) << systemd.Messages();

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
                          Case{{"--bogus"}, 2, "corvane: unknown option '--bogus'"}}) {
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
