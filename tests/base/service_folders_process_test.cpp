#include "journal/journal_reader.h"
#include "notify_socket.h"
#include "sim_support.h"
#include "test_env.h"
#include "wait_for.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// Corvane started as systemd starts corvane@Store2.service, without systemd:
// a user of its own, the unit's umask, a clean environment with the folders
// the unit asks for, readiness told to $NOTIFY_SOCKET.

namespace {

struct Account {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary
};

// An id that is neither a user's nor a group's, from `from` on.
uid_t FreeId(uid_t from)
{
    while (::getpwuid(from) || ::getgrgid(from))
        ++from;
    return from;
}

// The corvane user where the package made it, else an id nobody has.
Account ServiceAccount()
{
    if (const passwd* corvane = ::getpwnam("corvane"))
        return {corvane->pw_uid, corvane->pw_gid, {}};
    uid_t id = FreeId(61000);
    return {id, id, {}};
}

// Every path under folder that uid owns, except those under skipped.
std::set<std::string> OwnedBy(uid_t uid, const std::string& folder, const std::string& skipped)
{
    namespace fs = std::filesystem;
    std::set<std::string> owned;
    std::error_code error;
    fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const std::string path = entry->path().string();
        if (path == skipped) {
            entry.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_uid == uid)
            owned.insert(path);
    }
    return owned;
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Dword(int value)
{
    return "dword:" + QString::number(value, 16).rightJustified(8, '0').toStdString();
}

// A folder as systemd makes it for the unit.
std::string MakeFolder(const std::string& path, uid_t owner, gid_t group, mode_t mode)
{
    QDir().mkpath(QString::fromStdString(path));
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

class SystemServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can run Corvane as a user of its own, as systemd does";
        ASSERT_TRUE(root_.isValid());
        // Everyone may pass through to the folders, as through /var/lib.
        ::chmod(root_.path().toUtf8().constData(), 0711);
        service_ = ServiceAccount();
        // The folder modes are the unit's (StateDirectoryMode= and its kind);
        // systemd makes the configuration folder root's.
        state_ = MakeFolder(At("state"), service_.uid, service_.gid, 0750);
        logs_ = MakeFolder(At("logs"), service_.uid, service_.gid, 0700);
        configuration_ = MakeFolder(At("etc"), 0, 0, 0755);
        runtime_ = MakeFolder(At("run"), service_.uid, service_.gid, 0750);
        credentials_ = MakeFolder(At("credentials"), service_.uid, service_.gid, 0500);
        home_ = MakeFolder(At("home"), service_.uid, service_.gid, 0700);
        // The build may lie where the service's user cannot pass (a
        // temporary folder of root's): the program is put beside the
        // folders, as the package puts it in /usr/bin.
        program_ = At("corvane");
        std::error_code error;
        std::filesystem::copy_file(ProgramPath("corvane"), program_, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    }

    std::string At(const std::string& name) const { return root_.path().toStdString() + "/" + name; }

    void WriteSettings(const std::string& values)
    {
        const std::string file = configuration_ + "/Corvane.reg";
        std::ofstream(file) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2]\n" << values;
        // An administrator's file that the service's group reads.
        ASSERT_EQ(::chown(file.c_str(), 0, service_.gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    }

    // What systemd sets for the unit; the commands an administrator runs
    // find the same folders (--system).
    QProcessEnvironment ServiceEnvironment(const std::string& notifySocket) const
    {
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
        environment.insert("HOME", QString::fromStdString(home_));
        environment.insert("STATE_DIRECTORY", QString::fromStdString(state_));
        environment.insert("LOGS_DIRECTORY", QString::fromStdString(logs_));
        environment.insert("CONFIGURATION_DIRECTORY", QString::fromStdString(configuration_));
        environment.insert("RUNTIME_DIRECTORY", QString::fromStdString(runtime_));
        environment.insert("CREDENTIALS_DIRECTORY", QString::fromStdString(credentials_));
        if (!notifySocket.empty())
            environment.insert("NOTIFY_SOCKET", QString::fromStdString(notifySocket));
        return environment;
    }

    // Corvane as account, with the unit's UMask=0077 and working folder /.
    void StartAs(QProcess& process, const Account& account, const QProcessEnvironment& environment,
                 const QStringList& args)
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory("/");
        process.setChildProcessModifier([account] {
            ::umask(077);
            if (::setgroups(account.groups.size(), account.groups.data()) != 0 || ::setgid(account.gid) != 0
                || ::setuid(account.uid) != 0) {
                const char failed[] = "cannot take the test's user\n";
                (void)!::write(2, failed, sizeof failed - 1);
                ::_exit(126);
            }
        });
        process.start(QString::fromStdString(program_), args);
        EXPECT_TRUE(process.waitForStarted(30000));
    }

    QTemporaryDir root_;
    Account service_ {};
    std::string state_, logs_, configuration_, runtime_, credentials_, home_, program_;
};

} // namespace

// A claim is answered; the journal, both logs, the lock and the status
// socket are in the unit's folders, nothing is in the home or in /tmp; the
// members of the service's group read its journal and ask for its status.
TEST_F(SystemServiceTest, EverythingLandsInTheUnitsFolders)
{
    // The service's /tmp, and the test's own temporary folder where it lies elsewhere.
    const std::set<std::string> temporary {"/tmp", QDir::tempPath().toStdString()};
    auto ownedInTemporary = [&] {
        std::set<std::string> owned;
        for (const std::string& folder : temporary)
            owned.merge(OwnedBy(service_.uid, folder, root_.path().toStdString()));
        return owned;
    };
    const std::set<std::string> ownedBefore = ownedInTemporary();

    sim::ToolProcess tuqSwitch("tuq-switch-sim", {"--port", "0", "--twofish"});
    const std::uint16_t switchPort = tuqSwitch.waitForListening();
    ASSERT_NE(switchPort, 0);
    const int inboundPort = sim::UnusedLoopbackPort();
    WriteSettings("\"DataSourceType\"=\"SocketPort\"\n\"InboundHostName\"=\"127.0.0.1\"\n"
                  "\"InboundPort\"=" + Dword(inboundPort) + "\n\"InboundSocketFormat\"=dword:00000002\n"
                  "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"127.0.0.1\"\n"
                  "\"OutboundPort1A\"=" + Dword(switchPort) + "\n\"EnableOutboundTwofishSecurity\"=\"1\"\n"
                  "\"EnableDebugMessages\"=\"1\"\n\"EnableNetworkDebugMessages\"=\"1\"\n");
    // systemd's notify socket takes every process's datagrams.
    const std::string notifyPath = At("notify");
    NotifySocket systemd(notifyPath);
    ASSERT_EQ(::chmod(notifyPath.c_str(), 0777), 0);

    QProcess corvane;
    corvane.setProcessChannelMode(QProcess::ForwardedChannels);
    StartAs(corvane, service_, ServiceEnvironment(notifyPath), {"/config", "Store2", "-headless"});
    ASSERT_TRUE(systemd.Await("READY=1\nSTATUS=Serving claims on 127.0.0.1:" + std::to_string(inboundPort)))
        << systemd.Messages();

    sim::ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(inboundPort), "--framing", "tuq",
                                               "--claims", "1", "--expect-paid"});
    ASSERT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();

    const std::string journal = state_ + "/Store2.sqlite3";
    std::vector<JournalRow> rows;
    EXPECT_TRUE(WaitFor([&] {
        std::string error;
        rows = ReadJournalRows(journal, 0, INT64_MAX, error).value_or(std::vector<JournalRow>{});
        return rows.size() == 1 && rows[0].outcome == "answered";
    })) << rows.size();
    for (const std::string& log : {logs_ + "/TuqLog.txt", logs_ + "/TuqNetLog.txt"})
        EXPECT_TRUE(WaitFor([&] { return PathExists(log); })) << log;
    for (const std::string& file : {journal, logs_ + "/TuqLog.txt", logs_ + "/TuqNetLog.txt"}) {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_uid, service_.uid) << file;
    }
    EXPECT_EQ(Entries(runtime_),
              (std::set<std::string>{"Corvane.exe - Store2.lock", "Corvane.exe - Store2.show"}));

    // A member of the service's group, as an administrator with --system,
    // and a user outside it.
    const Account member {FreeId(service_.uid + 1), FreeId(service_.uid + 1), {service_.gid}};
    const Account outsider {FreeId(member.uid + 1), FreeId(member.uid + 1), {}};
    auto expectToSee = [&](const Account& account, const char* command, int exitCode, const char* text) {
        SCOPED_TRACE(command);
        QProcess asked;
        StartAs(asked, account, ServiceEnvironment(""), {"/config", "Store2", command});
        ASSERT_TRUE(asked.waitForFinished(30000));
        EXPECT_EQ(asked.exitCode(), exitCode);
        const QByteArray output = asked.readAllStandardOutput() + asked.readAllStandardError();
        EXPECT_TRUE(output.contains(text)) << output.toStdString();
    };
    expectToSee(member, "--status", 0, "Today:          1 claims, 1 answered");
    expectToSee(member, "--journal", 0, "answered");
    expectToSee(outsider, "--status", 1, "does not let this user ask it");

    ::kill(static_cast<pid_t>(corvane.processId()), SIGTERM);
    EXPECT_TRUE(systemd.Await("STOPPING=1\n\n")) << systemd.Messages();
    ASSERT_TRUE(WaitFor([&] { return corvane.state() == QProcess::NotRunning; }));
    EXPECT_EQ(corvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(corvane.exitCode(), 0);
    expectToSee(member, "--report", 0, "Outcomes: answered 1");

    EXPECT_EQ(Entries(home_), std::set<std::string>{});
    EXPECT_EQ(Entries(credentials_), std::set<std::string>{});
    EXPECT_EQ(Entries(configuration_), std::set<std::string>{"Corvane.reg"});
    EXPECT_EQ(ownedInTemporary(), ownedBefore);
}
