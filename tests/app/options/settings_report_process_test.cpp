/*
 * Runs the built program as a child process against settings written into a test home and compares
 * its exit status and standard output word for word. Most tests pass --check-config; one starts it
 * -headless and signals it. Exit status 0 means the settings pass, possibly after warning lines; 1
 * means at least one problem; 2 means the settings file could not be read. In every expectation,
 * problem and warning lines come first, then where each password comes from, then the pass
 * summary, present only when the status is 0.
 */
#include "options_settings.h"
#include "test_certs.h"
#include "wait_for.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

// What a finished run left: its exit status and everything it wrote to standard output; standard
// error is not kept.
struct Finished {
    int exitCode = -1;
    std::string out;
};

// Starts the program by path with the given arguments and blocks up to 60 seconds; a run that does
// not finish fails the test through EXPECT but still returns whatever exit code and output
// QProcess holds then.
Finished Corvane(const QStringList& args)
{
    QProcess process;
    process.start(QString::fromStdString(ProgramPath("corvane")), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

// Host 1 without a name, claims in a folder that is not there, no System ID.
void Break(OptionsSettings& settings, const std::string& home)
{
    // An empty host 1 name, a mask in a folder that never exists in the test home, and an empty
    // System ID each yield one problem line.
    settings.main["OutboundHostName1"] = Text("");
    settings.main["ClaimFileMask"] = Text(home + "/gone/*.clm");
    settings.main["SystemID"] = Text("");
}

std::string BrokenReport(const std::string& home)
{
    // Must match the output exactly, one newline-ended line per problem in the order Break sets
    // them; the claim folder line names the mask's folder with a trailing slash, not the mask.
    return "OutboundHostName1: Host 1 is selected but host name/IP address is not specified.\n"
           "ClaimFileMask: Claim file folder '" + home + "/gone/' does not exist.\n"
           "SystemID: Please specify a System ID.  This string will be included at the end of generated error "
           "responses.\n";
}

// Where the passwords come from when neither is given.
const std::string kNoPasswords = "SSLClientPassword source: none.\nDialUpPwd source: none.\n";

}  // namespace

TEST(CheckConfigTest, GoodSettingsPassBrokenOnesAreListed)
{
    TestHome home;
    OptionsSettings settings(home);
    settings.Write(home);
    // With the settings written unchanged the check passes: exit 0, the password source lines,
    // then the summary naming the settings file and a count of 32 checks.
    Finished good = Corvane({"--check-config"});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out,
              kNoPasswords + "Settings of the default configuration in " + home.settingsFile() + " pass all 32 checks.\n");

    Break(settings, home.path());
    settings.Write(home);
    Finished broken = Corvane({"--check-config"});
    EXPECT_EQ(broken.exitCode, 1);
    // Problems come before the password lines and the summary is missing.
    EXPECT_EQ(broken.out, BrokenReport(home.path()) + kNoPasswords);
    // Missing folders are reported, never created.
    EXPECT_FALSE(QDir(QString::fromStdString(home.path() + "/gone")).exists());

    // /config NAME checks that configuration's key.
    OptionsSettings named(home);
    // Written under the configuration name Store2; the /config argument selects it, and the report
    // names it in place of the default configuration.
    named.Write(home, "Store2");
    Finished store2 = Corvane({"/config", "Store2", "--check-config"});
    EXPECT_EQ(store2.exitCode, 0);
    EXPECT_NE(store2.out.find("configuration 'Store2'"), std::string::npos);

    // Overwrites the settings file with a value the parser cannot read; exit 2, and the output
    // names the file.
    home.writeSettings("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n\"SystemID\"=oops\n");
    Finished unreadable = Corvane({"--check-config"});
    EXPECT_EQ(unreadable.exitCode, 2);
    EXPECT_NE(unreadable.out.find(home.settingsFile()), std::string::npos);
}

// A settings file written by hand with the default inbound framing: the
// claim folder's claims would never be read by the relay.
TEST(CheckConfigTest, ClaimFolderWithAnotherInboundFramingIsWarnedOf)
{
    TestHome home;
    OptionsSettings settings(home);
    // Stored framing 2 with the data source left as written by OptionsSettings: the check prints
    // the warning yet still exits 0.
    settings.main["InboundSocketFormat"] = Dword(2);
    settings.Write(home);
    Finished check = Corvane({"--check-config"});
    EXPECT_EQ(check.exitCode, 0);
    // rfind with start 0 returning 0 means the output begins with the warning.
    EXPECT_EQ(check.out.rfind("InboundSocketFormat: claims from the claim folder reach the relay as "
                              "'MxSock - 128-bit Twofish' (1), but the relay reads 'Tuq Header'; every claim "
                              "would fail. Set 1, as the Options dialog does when it saves.\n", 0), 0u)
        << check.out;

    // With the socket port as data source the claim folder is not the input, so no
    // InboundSocketFormat line appears at all.
    settings.main["DataSourceType"] = Text("SocketPort");
    settings.Write(home);
    EXPECT_EQ(Corvane({"--check-config"}).out.find("InboundSocketFormat"), std::string::npos);
}

// Whole claims are warned of only while a log that would keep them is on.
TEST(CheckConfigTest, WholeClaimsInAWrittenLogAreWarnedOf)
{
    // The warning ends with its own newline, so find matches only the whole line.
    const std::string warning = "LogClaimData: the logs keep whole claims with the patient's data (2); set 1 when "
                                "the support case is over.\n";
    struct Case {
        int level;
        bool generalLog;
        bool networkLog;
        bool warned;
    };
    // Level 2 warns when either log is enabled and not when both are off; levels 1 and 0 never
    // warn, even with both logs on.
    const Case cases[] = {
        {2, true, false, true}, {2, false, true, true}, {2, false, false, false},
        {1, true, true, false}, {0, true, true, false},
    };
    for (const Case& c : cases) {
        TestHome home;
        OptionsSettings settings(home);
        settings.main["LogClaimData"] = Dword(c.level);
        settings.main["EnableDebugMessages"] = Dword(c.generalLog ? 1 : 0);
        settings.main["EnableNetworkDebugMessages"] = Dword(c.networkLog ? 1 : 0);
        // Both log files are named inside the test home, so each enabled log has a file path.
        settings.main["DebugFileName"] = Text(home.path() + "/log.txt");
        settings.main["NetworkDebugFileName"] = Text(home.path() + "/net.txt");
        settings.Write(home);
        Finished check = Corvane({"--check-config"});
        // Every row exits 0, so this warning never makes the check fail.
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.out.find(warning) != std::string::npos, c.warned)
            << c.level << " " << c.generalLog << " " << c.networkLog << "\n" << check.out;
    }
}

// Other computers reach a relay that listens off loopback: an empty list is
// a warning, one that cannot be read a problem.
TEST(CheckConfigTest, AllowedClientsOfAnOpenInboundPort)
{
    TestHome home;
    OptionsSettings settings(home);
    // Listens on the any-address and names no allowed clients.
    settings.main["InboundHostName"] = Text("0.0.0.0");
    settings.Write(home);
    const std::string summary =
        kNoPasswords + "Settings of the default configuration in " + home.settingsFile() + " pass all 32 checks.\n";
    Finished open = Corvane({"--check-config"});
    EXPECT_EQ(open.exitCode, 0);
    // The warning precedes the password lines and the summary; a warning alone still passes.
    EXPECT_EQ(open.out, "InboundAllowedClients: the relay listens on '0.0.0.0', which other computers can reach, "
                        "and any of them may send claims through it; list the computers that may.\n" + summary);

    // A single address prefix silences the warning.
    settings.main["InboundAllowedClients"] = Text("192.168.1.0/24");
    settings.Write(home);
    Finished listed = Corvane({"--check-config"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, summary);

    // A host name in the list turns the warning into a problem: exit 1, and the summary is
    // dropped.
    settings.main["InboundAllowedClients"] = Text("192.168.1.0/24 pharmacy-pc");
    settings.Write(home);
    Finished unreadable = Corvane({"--check-config"});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_EQ(unreadable.out, "InboundAllowedClients: The list of allowed clients cannot be read: 'pharmacy-pc' is "
                              "neither an address nor an address prefix (such as 192.168.1.0/24).\n" +
                                  kNoPasswords);
}

// A relay on one family cannot be reached by clients of the other: a list
// that names only those lets in nobody but Corvane's own window. On ::
// either family counts.
TEST(CheckConfigTest, AllowedClientsOfTheOtherFamilyAreWarnedOf)
{
    TestHome home;
    const std::string summary =
        kNoPasswords + "Settings of the default configuration in " + home.settingsFile() + " pass all 32 checks.\n";
    const std::string ipv6Only =
        "InboundAllowedClients: the relay listens on '::1', an IPv6 address, but the list names no IPv6 "
        "address, so only Corvane's own window can send claims through it; list the IPv6 addresses of the "
        "computers that may.\n";
    const std::string ipv4Only =
        "InboundAllowedClients: the relay listens on '127.0.0.1', an IPv4 address, but the list names no IPv4 "
        "address, so only Corvane's own window can send claims through it; list the IPv4 addresses of the "
        "computers that may.\n";
    // Each row pairs a listening address with an allowed list and the expected leading warning,
    // empty when none.
    const struct {
        const char* host;
        const char* allowed;
        std::string warning;
    } cases[] = {
        {"::1", "127.0.0.1, 192.168.1.0/24", ipv6Only},
        {"::1", "::1", ""},
        {"127.0.0.1", "fd00::/8", ipv4Only},
        {"127.0.0.1", "fd00::/8 127.0.0.1", ""},
        {"::", "192.168.1.0/24", ""},
        {"::", "fd00::/8", ""},
    };
    // One entry of the listening address's own family, as in the mixed lists, is enough to silence
    // the warning.
    for (const auto& c : cases) {
        // One home serves all rows; each fresh OptionsSettings rewrites the file so only this
        // row's host and list apply.
        OptionsSettings settings(home);
        settings.main["InboundHostName"] = Text(c.host);
        settings.main["InboundAllowedClients"] = Text(c.allowed);
        settings.Write(home);
        Finished check = Corvane({"--check-config"});
        EXPECT_EQ(check.exitCode, 0) << c.host << " " << c.allowed;
        EXPECT_EQ(check.out, c.warning + summary) << c.host << " " << c.allowed;
    }
}

// Headless, a start with incomplete settings reports what the panel would
// have said; once the file is fixed, SIGHUP opens the data source.
TEST(CheckConfigTest, HeadlessStartReportsThenSighupOpens)
{
    TestHome home;
    std::string logPath = home.path() + "/TuqLog.txt";
    OptionsSettings settings(home);
    // Enables the general log into the test home, where the running process is watched.
    settings.main["EnableDebugMessages"] = Text("1");
    settings.main["DebugFileName"] = Text(logPath);
    // The copy is taken before Break, so it keeps the complete settings and is written later to
    // repair the file.
    OptionsSettings fixed = settings;
    Break(settings, home.path());
    settings.Write(home);

    QProcess corvane;
    corvane.start(QString::fromStdString(ProgramPath("corvane")), {"-headless"});
    ASSERT_TRUE(corvane.waitForStarted(30000));
    auto log = [&] { return ReadWholeFile(logPath); };
    // This log line marks the end of the startup settings check; the broken report lines are
    // looked for only after it.
    ASSERT_TRUE(WaitFor([&] { return log().find("End of Options Button Click action.") != std::string::npos; }));
    std::string report = BrokenReport(home.path());
    // Splits the expected report at newlines and requires each line in the log, prefixed by
    // "Message: ".
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_NE(log().find("Message: " + report.substr(start, end - start)), std::string::npos);
    // With problems reported, the file data source is not opened.
    EXPECT_EQ(log().find("Activated File Data Source timer."), std::string::npos);

    // Rewriting the complete settings and sending SIGHUP makes the running process open the file
    // data source, which its log records.
    fixed.Write(home);
    ::kill(static_cast<pid_t>(corvane.processId()), SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return log().find("OpenDataSource:  Activated File Data Source timer.") != std::string::npos; }));

    // Beside a running Corvane of the same configuration, whose relay may
    // hold the inbound port, that port is not tried.
    Finished beside = Corvane({"--check-config"});
    EXPECT_EQ(beside.exitCode, 0);
    EXPECT_NE(beside.out.find("(the inbound port was not tried: Corvane is running with them)"), std::string::npos);

    ::kill(static_cast<pid_t>(corvane.processId()), SIGTERM);
    ASSERT_TRUE(corvane.waitForFinished(30000));
    EXPECT_EQ(corvane.exitCode(), 0);
    std::string err = corvane.readAllStandardError().toStdString();
    EXPECT_NE(err.find("corvane: SystemID: Please specify a System ID."), std::string::npos);
}

// An ended certificate is a problem; one that ends within 30 days a warning
// that leaves the exit status 0.
TEST(CheckConfigTest, CertificateDatesAreProblemsOrWarnings)
{
    TestHome home;
    // MakeTestCerts builds a CA and client certificate in the test home; a second CA file ending
    // in 10 days serves the second row.
    TestCerts certs = MakeTestCerts(home.path());
    std::string endingCa = MakeCaFile(home.path() + "/ending-ca.pem", 10 * kSecondsPerDay);
    // clientSeconds is how far from now the client certificate ends: plus 10 days gives a warning
    // and exit 0, minus one day a problem and exit 1; the second row's CA adds a warning line.
    struct Case {
        long clientSeconds;
        std::string caFile;
        std::string lines;
        int exitCode;
    } cases[] = {
        {10 * kSecondsPerDay, certs.caFile,
         "SSLCertificateFileName: the client certificate expires on " + UtcDate(time(nullptr) + 10 * kSecondsPerDay) +
             " (in 10 days).\n",
         0},
        {-kSecondsPerDay, endingCa,
         "SSLCertificateFileName: the client certificate expired on " + UtcDate(time(nullptr) + -kSecondsPerDay) +
             ".\nSSLCAFileName: a CA certificate expires on " + UtcDate(time(nullptr) + 10 * kSecondsPerDay) +
             " (in 10 days).\n",
         1},
    };
    for (const Case& c : cases) {
        OptionsSettings settings(home);
        settings.main["EnableOutboundSSLCommunications"] = Text("1");
        settings.main["SSLCertificateFileName"] =
            Text(MakeClientCertificate(certs, home.path() + "/client-dated.pem", c.clientSeconds));
        settings.main["SSLCAFileName"] = Text(c.caFile);
        // The client password is given in the settings file, so its source line names that file.
        settings.main["SSLClientPassword"] = Text(certs.clientPassword);
        settings.Write(home);
        Finished checked = Corvane({"--check-config"});
        EXPECT_EQ(checked.exitCode, c.exitCode) << checked.out;
        std::string expected = c.lines + "SSLClientPassword source: the settings file.\nDialUpPwd source: none.\n";
        // The pass summary follows only when the exit status is 0.
        if (c.exitCode == 0)
            expected += "Settings of the default configuration in " + home.settingsFile() + " pass all 32 checks.\n";
        EXPECT_EQ(checked.out, expected);
    }
}

// Where each password comes from, never the password. One kept in the file
// beside a credentials folder is warned of; a credential that cannot be read
// is a problem.
TEST(CheckConfigTest, PasswordsSayWhereTheyComeFrom)
{
    TestHome home;
    OptionsSettings settings(home);
    // The dial-up password is stored in the settings file.
    settings.network["DialUpPwd"] = Text("dial-secret");
    settings.Write(home);
    const std::string summary =
        "Settings of the default configuration in " + home.settingsFile() + " pass all 32 checks.\n";
    Finished fromFile = Corvane({"--check-config"});
    EXPECT_EQ(fromFile.exitCode, 0);
    // The source lines say where each password comes from, not what it is.
    EXPECT_EQ(fromFile.out, "SSLClientPassword source: none.\nDialUpPwd source: the settings file.\n" + summary);

    ScopedEnvironment environment;
    const std::string folder = home.path() + "/credentials";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // Setting CREDENTIALS_DIRECTORY makes the check look in that folder for credential files named
    // after each setting.
    environment.set("CREDENTIALS_DIRECTORY", folder);
    // The key password now comes from a file named after its setting.
    std::ofstream(folder + "/SSLClientPassword") << "key-secret\n";
    const std::string keyFromCredential = "SSLClientPassword source: the credential '" + folder + "/SSLClientPassword'.\n";
    // Rows run in order on the same folder, each arrange step adding to what earlier rows left:
    // nothing, then a DialUpPwd credential file, then the key credential replaced by a directory.
    struct Case {
        std::function<void()> arrange;
        int exitCode;
        std::string out;
    } cases[] = {
        {[] {}, 0,
         "DialUpPwd: the settings file holds the password, though systemd hands over credentials in '" + folder +
             "'; give it as the credential \"DialUpPwd\" and remove it from the file.\n" + keyFromCredential +
             "DialUpPwd source: the settings file.\n" + summary},
        {[&] { std::ofstream(folder + "/DialUpPwd") << "dial-credential"; }, 0,
         "DialUpPwd: the settings file holds a password that the credential '" + folder +
             "/DialUpPwd' gives instead; remove it from the file.\n" + keyFromCredential +
             "DialUpPwd source: the credential '" + folder + "/DialUpPwd'.\n" + summary},
        {[&] {
             QFile::remove(QString::fromStdString(folder + "/SSLClientPassword"));
             QDir().mkpath(QString::fromStdString(folder + "/SSLClientPassword"));
         },
         1,
         "SSLClientPassword: the credential '" + folder + "/SSLClientPassword' cannot be read (Is a directory).\n"
         "DialUpPwd: the settings file holds a password that the credential '" + folder +
             "/DialUpPwd' gives instead; remove it from the file.\n"
             "DialUpPwd source: the credential '" + folder + "/DialUpPwd'.\n"},
    };
    for (const Case& c : cases) {
        c.arrange();
        Finished checked = Corvane({"--check-config"});
        EXPECT_EQ(checked.exitCode, c.exitCode) << checked.out;
        EXPECT_EQ(checked.out, c.out);
        // No run may print any of the three secrets, whatever its status.
        for (const char* secret : {"dial-secret", "key-secret", "dial-credential"})
            EXPECT_EQ(checked.out.find(secret), std::string::npos) << secret;
    }
}
