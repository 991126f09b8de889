/*
 * Runs the dial-up path of the dispatch controller and the main form against the DialUpTest
 * fixture, checking when a dial happens, what pppd receives and what reaches the log, net.txt and
 * the user. Each test sets settings, builds a TFendralForm or DispatchController on the fixture's
 * view and notifier, and then reads back world.runs(), world.linkUp(), world.lastOptions() and
 * Log(). The recorded options are '|'-separated key=value pairs; the tests compare their start and
 * take the option file path from them with OptionFileOf. Two tests add a tuq-switch-sim process to
 * see how the relay's connect and its dial-up request are ordered against the dial.
 */
#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "app/main_form.h"
#include "base/claim_error.h"
#include "config/settings.h"
#include "dialup_fixture.h"
#include "recording_notifier.h"
#include "sim_support.h"
#include "test_logs.h"
#include "transports/ppp_links.h"
#include "wait_for.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

// The option file pppd was given, from the stand-in's record of its options.
std::string OptionFileOf(const std::string& options)
{
    // Takes the text after the first "|file=", which is 6 characters long, up to the next '|':
    // "user=a|file=/run/x|mode=600" gives "/run/x".
    std::string optionFile = options.substr(options.find("|file=") + 6);
    return optionFile.substr(0, optionFile.find('|'));
}

} // namespace

TEST_F(DialUpTest, ConnectOnStartupDialsAndExitHangsUpWhatCorvaneDialled)
{
    // Makes the startup timer open the data source, which dials first.
    SetConnectOnStartup(true);
    {
        TFendralForm form(CommandLine{}, view, notifier);
        // Called directly instead of waiting for the timer to fire.
        form.StartupTimerTimer();
        EXPECT_TRUE(form.Controller().IsFileTimerEnabled()) << Log();
        EXPECT_TRUE(world.linkUp("provider"));
        EXPECT_EQ(world.runs(), 1);
        form.ExitClick(false);
        EXPECT_TRUE(world.linkUp("provider"));  // until the window goes
    }
    // The link this program dialled is hung up only once the form is destroyed at the end of the
    // block above.
    EXPECT_FALSE(world.linkUp("provider"));
    std::string log = Log();
    for (const char* line : {"Dial-Up connection 'provider' has NOT been established.",
                             "Dialing 'provider' Dial-Up connection.", "RAS status:  'Connecting'",
                             "RAS connection has been established.", "Dial-Up connection successfully established.",
                             "OpenDataSource:  Activated File Data Source timer.",
                             "Before hangup, RAS ConnectState = 8192, 'Connected'", "Hanging up RAS connection.",
                             "RAS Disconnected.", "After hangup, RAS ConnectState = 8193, 'Disconnected'"})
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    // Dial success must be logged before the file timer starts, so the data source opens only on a
    // live link.
    EXPECT_LT(log.find("Dial-Up connection successfully established."),
              log.find("OpenDataSource:  Activated File Data Source timer."));
}

TEST_F(DialUpTest, ConnectionOfAnotherProgramIsUsedWithoutDialAndLeftUp)
{
    // A link for the same entry is started from outside before the form exists.
    OtherProgramsLink other("provider");
    ASSERT_TRUE(WaitFor([&] { return world.linkUp("provider"); }));
    SetConnectOnStartup(true);
    {
        TFendralForm form(CommandLine{}, view, notifier);
        form.StartupTimerTimer();
        EXPECT_TRUE(form.Controller().IsFileTimerEnabled());
        form.ExitClick(false);
    }
    EXPECT_EQ(world.runs(), 1);  // the other program's start only
    EXPECT_TRUE(world.linkUp("provider"));
    // Exiting must leave the other program's process running.
    EXPECT_TRUE(other.running());
    std::string log = Log();
    EXPECT_TRUE(Has(log, "Dial-Up connection 'provider' already established apparently by another application."));
    EXPECT_FALSE(Has(log, "Dialing 'provider'"));
    EXPECT_FALSE(Has(log, "Hanging up RAS connection."));
}

TEST_F(DialUpTest, FailedDialStopsTheDataSourceFromOpening)
{
    // Each pppd exit status maps to its own text; status 0 means pppd ended without bringing the
    // link up.
    struct Case {
        int status;
        std::string text;
    } cases[] = {
        {19, "The remote system refused the user name or password (exit status 19)."},
        {8, "The connect script failed: no answer, busy or no dial tone (exit status 8)."},
        {0, "pppd ended without bringing the link up."},
    };
    SetConnectOnStartup(true);
    for (const Case& c : cases) {
        // Later dials fail with this pppd exit status.
        world.failDialsWith(c.status);
        // A new controller for each case, so nothing from the previous case carries over.
        DispatchController controller(view, notifier);
        const std::string message = "DialUp Networking error encountered:\n\n'" + c.text + "'";
        try {
            controller.OpenDataSource();
            // Reached only if OpenDataSource returned instead of throwing ClaimError.
            ADD_FAILURE() << "no error for status " << c.status;
        } catch (const ClaimError& error) {
            // The pppd text is wrapped in a fixed prefix and single quotes.
            EXPECT_EQ(error.what(), message);
        }
        // After the failed dial neither the file timer nor the controller is active.
        EXPECT_FALSE(controller.IsFileTimerEnabled());
        EXPECT_FALSE(controller.IsActive());
        EXPECT_TRUE(Has(Log(), "Dial-Up connection error:  '" + c.text + "'"));
        EXPECT_TRUE(Has(Log(), "Encountered RAS dial error:  '" + c.text + "'"));
    }
}

TEST_F(DialUpTest, FailedDialAtStartupIsShownToTheUser)
{
    world.failDialsWith(19);
    SetConnectOnStartup(true);
    TFendralForm form(CommandLine{}, view, notifier);
    form.Controller().SetUnattended(true);
    form.StartupTimerTimer();
    // At startup the error goes to the user through the notifier instead of being thrown out of
    // the timer.
    ASSERT_FALSE(notifier.errors.empty());
    EXPECT_EQ(notifier.errors.front(), "DialUp Networking error encountered:\n\n'The remote system refused the user "
                                       "name or password (exit status 19).'");
    EXPECT_FALSE(form.Controller().IsFileTimerEnabled());
    // Nobody attends the machine: the open is tried again by itself.
    EXPECT_TRUE(form.Controller().IsResumePending());
}

TEST_F(DialUpTest, DialParametersFromTheSettingsOverrideTheEntry)
{
    // An empty user or phone keeps the entry's value (entryuser, 5550100); a domain is put in
    // front of the user with a backslash, so STORE and pharmacy give STORE\pharmacy.
    struct Case {
        std::string user, password, domain, phone;
        std::string options;  // as pppd received them
    } cases[] = {
        // An empty password is a password: the entry's stored one is not used.
        {"pharmacy", "", "", "", "user=pharmacy|password=|phone=5550100"},
        {"pharmacy", kPassword, "", "555 0199", "user=pharmacy|password=" + kPassword + "|phone=555 0199"},
        {"pharmacy", "x", "STORE", "", "user=STORE\\pharmacy|password=x|phone=5550100"},
        {"", "x", "", "", "user=entryuser|password=x|phone=5550100"},
    };
    for (const Case& c : cases) {
        // All four settings are set in every case, so no earlier case leaks into the next.
        SetDialUpUser(c.user);
        SetDialUpPwd(c.password);
        SetDialUpDomain(c.domain);
        SetDialUpPhone(c.phone);
        DispatchController controller(view, notifier);
        controller.DialUp().EstablishDialUpConnection();
        std::string options = world.lastOptions();
        // Only the part before "|file=" is compared, since the file path changes from dial to
        // dial.
        EXPECT_EQ(options.substr(0, options.find("|file=")), c.options);
        // The option file must have mode 600 and belong to the calling user.
        EXPECT_TRUE(Has(options, "|mode=600|owner=self")) << options;
        const std::string optionFile = OptionFileOf(options);
        // The option file holding the password must be gone once EstablishDialUpConnection
        // returns.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(optionFile))) << "left behind: " << optionFile;
        // Hung up in every case, so the next one dials a fresh link.
        controller.DialUp().Dialer().Hangup();
        EXPECT_FALSE(world.linkUp("provider"));
    }
}

// Under systemd the provider's password may come as a credential, which
// wins over the settings file; one that cannot be read stops the dial.
TEST_F(DialUpTest, PasswordFromACredential)
{
    SetDialUpUser("pharmacy");
    SetDialUpPwd("from-the-file");
    const std::string folder = home.path() + "/credentials";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    ScopedEnvironment environment;
    environment.set("CREDENTIALS_DIRECTORY", folder);
    // The trailing newline is dropped: pppd gets "from-the-credential" without it.
    std::ofstream(folder + "/DialUpPwd") << "from-the-credential\n";
    {
        DispatchController controller(view, notifier);
        controller.DialUp().EstablishDialUpConnection();
        std::string options = world.lastOptions();
        EXPECT_TRUE(Has(options, "user=pharmacy|password=from-the-credential|")) << options;
        controller.DialUp().Dialer().Hangup();
    }

    ASSERT_TRUE(QFile::remove(QString::fromStdString(folder + "/DialUpPwd")));
    // Replacing the file with a directory of the same name makes the read fail with "Is a
    // directory".
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/DialUpPwd")));
    // The count before the attempt, to show that no pppd run starts.
    const int runs = world.runs();
    DispatchController controller(view, notifier);
    const std::string reason = "the credential '" + folder + "/DialUpPwd' cannot be read (Is a directory)";
    try {
        controller.DialUp().EstablishDialUpConnection();
        ADD_FAILURE() << "dialled without the credential";
    } catch (const ClaimError& error) {
        EXPECT_EQ(std::string(error.what()), "DialUp Networking error encountered:\n\n'" + reason + "'");
    }
    EXPECT_EQ(world.runs(), runs);
    // The same reason is logged under the credential's name.
    EXPECT_TRUE(Has(Log(), "DialUpPwd: " + reason)) << Log();
}

// The option file with the password lies in the runtime folder: a service's
// when systemd hands one over, else the user's.
TEST_F(DialUpTest, OptionFileIsInTheRuntimeFolder)
{
    const std::string service = home.path() + "/service-run";
    QDir().mkpath(QString::fromStdString(service));
    // The first pass leaves RUNTIME_DIRECTORY empty and expects home/runtime; the second sets it
    // to service-run and expects that folder.
    for (const auto& [serviceFolder, folder] : {std::pair{std::optional<std::string>(), home.path() + "/runtime"},
                                                std::pair{std::optional(service), service}}) {
        ScopedEnvironment environment;
        environment.set("RUNTIME_DIRECTORY", serviceFolder);
        DispatchController controller(view, notifier);
        controller.DialUp().EstablishDialUpConnection();
        // rfind with position 0 returns 0 only when the option file path begins with the folder
        // and the file name prefix.
        EXPECT_EQ(OptionFileOf(world.lastOptions()).rfind(folder + "/corvane-dialup-", 0), 0u) << world.lastOptions();
        controller.DialUp().Dialer().Hangup();
    }
}

TEST_F(DialUpTest, PasswordIsOnNoCommandLineAndInNoLog)
{
    SetConnectOnStartup(true);
    {
        TFendralForm form(CommandLine{}, view, notifier);
        form.StartupTimerTimer();
        ASSERT_TRUE(world.linkUp("provider")) << Log();
        form.ExitClick(false);
    }
    std::string record = world.record();
    // pppd is called with "call provider file" and the option file's path, so the password travels
    // only in that file.
    ASSERT_TRUE(Has(record, "argv: call provider file "));
    EXPECT_TRUE(Has(record, "password=" + kPassword));  // pppd did get it
    // The first record line is pppd's command line; it, the program log and net.txt must all be
    // free of the literal checked below.
    for (const std::string& line : {record.substr(0, record.find('\n')), Log(),
                                    ReadWholeFile(home.path() + "/net.txt")})
        EXPECT_FALSE(Has(line, "s3cret")) << line;
}

TEST_F(DialUpTest, LocalNetworkSelectedNeverDials)
{
    SetConnectOnStartup(true);
    SetNetConnectType(1);
    DispatchController controller(view, notifier);
    // With this connect type, opening succeeds and dials nothing, even with ConnectOnStartup on.
    EXPECT_TRUE(controller.OpenDataSource());
    EXPECT_EQ(world.runs(), 0);
    EXPECT_FALSE(Has(Log(), "Dial-Up"));
}

TEST_F(DialUpTest, ClaimPassDialsBeforeConnectingAndTheRelayFindsTheLinkUp)
{
    // A switch simulator on a free port, with Twofish, serves as the relay's upstream.
    sim::ToolProcess sw("tuq-switch-sim", {"--port", "0", "--twofish"});
    std::uint16_t port = sw.waitForListening();
    ASSERT_NE(port, 0);
    SetOutboundPort1A(port);
    SetClaimFileArchiveFolder("");
    // A claim file in the watched folder; its answer must appear beside it as A.rsp.
    std::ofstream(claims + "/A.clm", std::ios::binary) << sim::ClaimWithPrescription("0000042");

    DispatchController controller(view, notifier);
    ASSERT_TRUE(controller.OpenDataSource());
    EXPECT_EQ(world.runs(), 0);  // not at open: ConnectOnStartup is off
    // Waits for the response file, as the dial happens only when the claim is passed on.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(QString::fromStdString(claims + "/A.rsp")); })) << Log();
    EXPECT_TRUE(Has(ReadWholeFile(claims + "/A.rsp"), "D20000042"));
    EXPECT_EQ(world.runs(), 1);
    EXPECT_TRUE(world.linkUp("provider"));

    std::string log = Log();
    // The expected order is dial success, then the socket start, then the relay's dial-up request,
    // which then finds the link already made by this program.
    size_t dialled = log.find("Dial-Up connection successfully established.");
    size_t started = log.find("Calling StartMxSock() from WinSockConnect().");
    size_t request = log.find("Received MxEstablishDialUpConnection request.");
    ASSERT_NE(dialled, std::string::npos) << log;
    EXPECT_LT(dialled, started);
    EXPECT_LT(started, request);
    // Searched only after the request, so the earlier dial's own log lines cannot match.
    EXPECT_TRUE(Has(log.substr(request), "Dial-Up connection 'provider' was established by this application."));
}

TEST_F(DialUpTest, FailedDialFailsTheRelaysConnectWithTheMessage)
{
    // A relay that keeps its switch connection connects when it opens, and
    // its dial-up request comes first.
    sim::ToolProcess sw("tuq-switch-sim", {"--port", "0", "--twofish"});
    std::uint16_t port = sw.waitForListening();
    ASSERT_NE(port, 0);
    SetOutboundPort1A(port);
    SetDataSourceSocketPort();
    // A relay that keeps its connection connects when it opens, so its dial runs during
    // OpenDataSource.
    SetPersistentOutboundConnection(true);
    // Status 16 gives the "modem hung up" text checked in net.txt.
    world.failDialsWith(16);
    DispatchController controller(view, notifier);
    controller.SetUnattended(true);
    // OpenDataSource still succeeds; the failed dial shows in net.txt, and no relay thread is left
    // running.
    EXPECT_TRUE(controller.OpenDataSource());
    EXPECT_FALSE(controller.HasRelayThread());
    std::string net = ReadWholeFile(home.path() + "/net.txt");
    EXPECT_TRUE(Has(net, "EstablishDialUpConnection failed with Exception 'DialUp Networking error encountered:\n\n"
                         "'The modem hung up (exit status 16).''"))
        << net;
    EXPECT_TRUE(Has(Log(), "Received MxEstablishDialUpConnection request."));
}

TEST_F(DialUpTest, LinkDroppedByTheProviderIsReported)
{
    DispatchController controller(view, notifier);
    controller.DialUp().EstablishDialUpConnection();
    ASSERT_TRUE(world.linkUp("provider"));
    // Counts every "RAS Disconnected." in the log, so a new one can be told apart from the earlier
    // ones.
    auto disconnects = [&] {
        std::string log = Log();
        int count = 0;
        for (size_t at = log.find("RAS Disconnected."); at != std::string::npos;
             at = log.find("RAS Disconnected.", at + 1))
            ++count;
        return count;
    };
    int before = disconnects();  // the one every dial begins with
    PppLink link;
    ASSERT_TRUE(FindPppLink("provider", link));
    ::kill(link.pid, SIGTERM);
    // Exactly one more disconnect must be logged, and the connection then reports itself down.
    EXPECT_TRUE(WaitFor([&] { return disconnects() == before + 1; })) << Log();
    EXPECT_FALSE(controller.DialUp().IsDialUpConnectionEstablished());
}

TEST_F(DialUpTest, MissingEntryIsNamedAlongWithTheEntriesThereAre)
{
    SetDialUpConnection("nosuch");
    // Adds one more entry next to the fixture's provider, so the message must list both.
    world.writePeer("backup", kProviderEntry);
    DispatchController controller(view, notifier);
    try {
        controller.DialUp().EstablishDialUpConnection();
        ADD_FAILURE() << "no error";
    } catch (const ClaimError& error) {
        // The message names the peers folder and each entry found there.
        EXPECT_EQ(error.what(), "DialUp Networking error encountered:\n\n'The dial-up entry is not in the phone book " +
                                    world.peersDir + " (its entries: backup, provider).'");
    }
    // No pppd run starts for a missing entry.
    EXPECT_EQ(world.runs(), 0);
}
