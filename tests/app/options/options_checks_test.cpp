/*
 * Drives RunOptionsChecks the way the options dialog's OK button does. A TestHome holds settings
 * written from an OptionsSettings, whose defaults pass every check, and each case changes a few
 * stored keys or the loaded values. RecordingQuestion answers any create-the-folder prompt with a
 * fixed Answer and records it. Under CheckScope::FirstFailure, a failing case expects one
 * OptionsFailure with its check number, message, page and control to focus, and an accepted case
 * expects none. The last test uses CheckScope::AllFailures and prefixes each message with its
 * setting through FailureLine.
 */
#include "app/options/options_checks.h"
#include "options_settings.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Answer = FolderQuestion::Answer;

// Stands in for the folder prompt: each question is recorded as "title | question" and gets the
// same Answer every time.
class RecordingQuestion : public FolderQuestion {
public:
    explicit RecordingQuestion(Answer answer) : answer_(answer) {}
    Answer Ask(const std::string& title, const std::string& question) override
    {
        asked.push_back(title + " | " + question);
        return answer_;
    }
    std::vector<std::string> asked;

private:
    Answer answer_;
};

// One setup for a check: settings changes the stored keys before loading and receives the home
// path for folders inside it, edit changes the loaded text as a user would, and answer is given to
// every folder prompt.
struct Arrangement {
    std::function<void(OptionsSettings&, const std::string& home)> settings{};
    std::function<void(OptionsValues&)> edit{};  // what the user typed after loading
    Answer answer = Answer::No;
};

// Loads the settings as the dialog does, applies the edit and presses OK;
// inspect looks at the values and the home before the home goes.
std::vector<OptionsFailure> PressOk(const Arrangement& setup, std::vector<std::string>* asked = nullptr,
                                    const std::function<void(const OptionsValues&)>& inspect = {})
{
    // The home lives only for this call, so folders inside it vanish on return; the copy of asked
    // and the inspect call must happen before then.
    TestHome home;
    OptionsSettings settings(home);
    if (setup.settings)
        setup.settings(settings, home.path());
    // Writing must come before loading, because LoadOptionsValues takes no OptionsSettings and
    // reads back what was stored.
    settings.Write(home);
    OptionsValues values = LoadOptionsValues(LoadPurpose::Dialog);
    if (setup.edit)
        setup.edit(values);
    RecordingQuestion question(setup.answer);
    // Under FirstFailure, each failing case in the table yields exactly one failure.
    std::vector<OptionsFailure> failures = RunOptionsChecks(values, question, CheckScope::FirstFailure);
    if (asked)
        *asked = question.asked;
    if (inspect)
        inspect(values);
    return failures;
}

// check is the failing check's number and message its text, left empty when a folder prompt was
// cancelled; page and control say where the dialog should take the user.
struct CheckCase {
    const char* name;
    Arrangement setup;
    int check;
    std::string message;
    OptionsPage page;
    std::string control;
};

// The fixed tail of check 23's message, which follows the host it failed to open.
const std::string kInUseEnd =
    "'.  Please specify a different host and/or port number (1 to 65535).\n\nNote that this information is "
    "required even when the data source is Claim File Mask or Serial Port.\n\n";

}  // namespace

TEST(OptionsChecksTest, EachCheckWithItsMessagePageAndControl)
{
    // The listening socket holds a free localhost port for the whole test, so the inbound-port
    // case finds that port taken and reports 127.0.0.1.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost));
    const int busyPort = busy.serverPort();
    // Builds a settings change for one main key; the copying capture keeps name and value alive
    // after set returns.
    auto set = [](const char* name, std::string value) {
        return [=](OptionsSettings& s, const std::string&) { s.main[name] = value; };
    };
    // Turns SSL on with all three SSL fields given, so each SSL case blanks exactly one of them.
    auto sslWith = [](std::string cert, std::string ca, std::string password) {
        return [=](OptionsSettings& s, const std::string&) {
            s.main["EnableOutboundSSLCommunications"] = Text("1");
            s.main["SSLCertificateFileName"] = Text(cert);
            s.main["SSLCAFileName"] = Text(ca);
            s.main["SSLClientPassword"] = Text(password);
        };
    };
    const auto TC = OptionsPage::TuqConnection;
    const auto NW = OptionsPage::Network;
    const auto SE = OptionsPage::Security;
    const auto DS = OptionsPage::DataSource;
    const auto LM = OptionsPage::LogMisc;

    // Each case changes only what its check needs from the passing defaults; values only a user
    // could type, such as 70000, -1 or an emptied timeout, go through edit after loading.
    const CheckCase cases[] = {
        {"host 2 without a name",
         {[](OptionsSettings& s, const std::string&) {
              s.main["EnableNetwork2"] = Text("1");
              // A name made only of spaces counts as missing.
              s.main["OutboundHostName2"] = Text("   ");
          }},
         1, "Host 2 is selected but host name/IP address is not specified.", TC, "OutHost2Edit"},
        {"port A above 65535", {{}, [](OptionsValues& v) { v.portA[0] = "70000"; }},
         2, "Port 1 on Host 1 is invalid.  Enter a value from 0 (unassigned) to 65535.", TC, "OutPort1AEdit"},
        {"port B of host 3 pasted negative",
         {[](OptionsSettings& s, const std::string&) {
              s.main["EnableNetwork3"] = Text("1");
              s.main["OutboundHostName3"] = Text("switch3.example");
          },
          [](OptionsValues& v) { v.portB[2] = "-1"; }},
         3, "Port 2 on Host 3 is invalid.  Enter a value from 0 (unassigned) to 65535.", TC, "OutPort3BEdit"},
        {"ports 0 and 0",
         {[](OptionsSettings& s, const std::string&) {
              // With both ports at 0 the host has no port; the accepted case that zeroes only port
              // A shows one port is enough.
              s.main["OutboundPort1A"] = Dword(0);
              s.main["OutboundPort1B"] = Dword(0);
          }},
         4, "Host 1 is enabled, but it does not have a valid port number assigned to it.  Enter a value from 1 to 65535.",
         TC, "OutPort1AEdit"},
        {"neither LAN nor dial-up",
         {[](OptionsSettings& s, const std::string&) { s.network["NetConnectType"] = Dword(0); }},
         5, "Please specify the network connection type.", NW, "DNLanRadioButton"},
        {"modem without a name", {set("ConnectViaTapi", Text("1"))},
         6, "Modem is selected but modem name is not specified.", TC, "ModemSelectButton"},
        {"modem without a number",
         {[](OptionsSettings& s, const std::string&) {
              // The modem has a name and an entry in ports, so only the phone number, all spaces,
              // is missing.
              s.main["ConnectViaTapi"] = Text("1");
              s.main["TapiDeviceName"] = Text("COM3");
              s.ports["COM3"] = Text("/dev/null");
              s.main["PhoneNumber"] = Text("  ");
          }},
         7, "Modem is selected but telephone number is not specified.", TC, "PhoneNumberEdit"},
        {"no host and no modem", {set("EnableNetwork1", Text("0"))},
         8, "Please enable and/or specify the desired host or modem connection.", TC, "Network1CheckBox"},
        {"connect timeout 0", {set("OutboundConnectTimeout", Dword(0))},
         9, "Enter a valid Host Port Connect Timeout greater than 0.", NW, "NetConnectTimeoutEdit"},
        {"write timeout 0", {set("OutboundWriteTimeout", Dword(0))},
         10, "Enter a valid Host Port Write Timeout greater than 0.", NW, "NetWriteTimeoutEdit"},
        {"overall timeout emptied", {{}, [](OptionsValues& v) { v.overallTimeout = ""; }},
         11, "Enter a valid Network Overall Timeout greater than 0.", NW, "NetOverallTimeoutEdit"},
        {"unknown data source", {set("DataSourceType", Text("Tape"))},
         12, "Select either Claim File Mask, Serial Port, or Socket Port for the data source.", DS,
         "ClaimDirectoryRadioButton"},
        {"blank mask", {set("ClaimFileMask", Text("   "))},
         13, "The Claim File Mask data source is selected but a file mask has not been specified.", DS,
         "ClaimFileMaskEdit"},
        {"mask folder missing, Cancel",
         {[](OptionsSettings& s, const std::string& home) { s.main["ClaimFileMask"] = Text(home + "/gone/*.clm"); },
          {}, Answer::Cancel},
         14, "", DS, "ClaimFileMaskEdit"},
        {"mask folder cannot be made",
         {[](OptionsSettings& s, const std::string&) { s.main["ClaimFileMask"] = Text("/dev/null/claims/*.clm"); },
          {}, Answer::Yes},
         14, "Failed to create the claim file folder.", DS, "ClaimFileMaskEdit"},
        {"response folder missing, Cancel",
         {[](OptionsSettings& s, const std::string& home) { s.main["ResponseFileFolder"] = Text(home + "/out"); },
          {}, Answer::Cancel},
         15, "", DS, "ResponseFileFolderEdit"},
        {".RSP against *.rsp beside the claims",
         {[](OptionsSettings& s, const std::string&) {
              // The extension comparison ignores case, so .RSP clashes with *.rsp here; the
              // accepted case that sets a ResponseFileFolder elsewhere passes with the same pair.
              s.main["ClaimFileMask"] = Text(s.claimFolder + "/*.rsp");
              s.main["ResponseFileExtension"] = Text(".RSP");
          }},
         16, "The Response File Extension cannot equal the Claim File Mask extension when writing responses to "
             "the claim file folder.",
         DS, "ResponseFileExtEdit"},
        {"*.* takes the responses too",
         {[](OptionsSettings& s, const std::string&) { s.main["ClaimFileMask"] = Text(s.claimFolder + "/*.*"); }},
         16, "The Claim File Mask takes files of any extension, so responses written to the claim file folder "
             "would be sent as claims.  Specify a Response File Folder.",
         DS, "ResponseFileExtEdit"},
        {"clm* takes the responses too",
         {[](OptionsSettings& s, const std::string&) { s.main["ClaimFileMask"] = Text(s.claimFolder + "/clm*"); }},
         16, "The Claim File Mask takes files of any extension, so responses written to the claim file folder "
             "would be sent as claims.  Specify a Response File Folder.",
         DS, "ResponseFileExtEdit"},
        {"response folder is the claim folder",
         {[](OptionsSettings& s, const std::string&) {
              s.main["ClaimFileMask"] = Text(s.claimFolder + "/*.rsp");
              // The doubled trailing slash still names the claim folder, so responses are still
              // written beside the claims.
              s.main["ResponseFileFolder"] = Text(s.claimFolder + "//");
          }},
         16, "The Response File Extension cannot equal the Claim File Mask extension when writing responses to "
             "the claim file folder.",
         DS, "ResponseFileExtEdit"},
        {"archive is the claim folder",
         {[](OptionsSettings& s, const std::string&) { s.main["ClaimFileArchiveFolder"] = Text(" " + s.claimFolder + "/ "); }},
         17, "The claim file folder cannot equal the claim file archive folder.", DS, "ClaimFileArchiveFolderEdit"},
        {"archive missing, Cancel",
         {[](OptionsSettings& s, const std::string& home) { s.main["ClaimFileArchiveFolder"] = Text(home + "/done"); },
          {}, Answer::Cancel},
         18, "", DS, "ClaimFileArchiveFolderEdit"},
        {"serial without a port",
         {[](OptionsSettings& s, const std::string&) {
              s.main["DataSourceType"] = Text("SerialPort");
              // ComNumber 2 has no COM2 entry in ports, unlike the accepted case that lists COM4,
              // so no port counts as selected.
              s.serial["ComNumber"] = Dword(2);
          }},
         19, "The Serial Port data source is selected but a port has not been selected.", DS, "ComPortComboBox"},
        {"blank inbound host", {set("InboundHostName", Text("  "))},
         20, "Please enter the host name/IP address for the inbound socket port.", DS, "DSInHostEdit"},
        {"numeric inbound host", {set("InboundHostName", Text("12345"))},
         21, "Please enter a non-numeric host name/IP address for the inbound socket port.", DS, "DSInHostEdit"},
        {"inbound port above 65535", {{}, [](OptionsValues& v) { v.inboundPort = "70000"; }},
         22, "Please enter a valid port number (1 to 65535) for the inbound socket port.", DS, "DSInPortEdit"},
        {"inbound port in use", {set("InboundPort", Dword(busyPort))},
         23, "Failure opening Data Source Socket Port " + std::to_string(busyPort) + ", Host '127.0.0.1" + kInUseEnd,
         DS, "DSInPortEdit"},
        {"no security type", {set("EnableOutboundTwofishSecurity", Text("0"))},
         24, "Please specify the security type for network communications.", SE, "NetEnableSSLCheckBox"},
        {"SSL without certificate", {sslWith(" ", "ca.pem", "pw")},
         25, "SSL security has been checked, but the SSL Client Certificate File has not been specified.", SE,
         "SSLCertificateEdit"},
        {"SSL without CA", {sslWith("client.pem", "", "pw")},
         26, "SSL security has been checked, but the SSL Certificate Authority File has not been specified.", SE,
         "SSLCAFileEdit"},
        {"SSL without password", {sslWith("client.pem", "ca.pem", "")},
         27, "SSL security has been checked, but the SSL Client Private Key Password has not been specified.", SE,
         "SSLClientPasswordEdit"},
        {"one file for both logs",
         {[](OptionsSettings& s, const std::string& home) {
              s.main["EnableDebugMessages"] = Text("1");
              s.main["EnableNetworkDebugMessages"] = Text("1");
              s.main["DebugFileName"] = Text(home + "/Log.txt");
              // File names are compared after trimming and ignoring case, so Log.txt and log.TXT
              // with a trailing space are the same file.
              s.main["NetworkDebugFileName"] = Text(home + "/log.TXT ");
          }},
         28, "Please specify different files for the two sets of log messages.", LM, "DebugFileEdit"},
        {"log folder missing, Cancel",
         {[](OptionsSettings& s, const std::string& home) {
              s.main["EnableDebugMessages"] = Text("1");
              // Answering Cancel to the missing log folder gives check 29 with an empty message
              // and the debug-file control.
              s.main["DebugFileName"] = Text(home + "/logs/TuqLog.txt");
          },
          {}, Answer::Cancel},
         29, "", LM, "DebugFileEdit"},
        {"network log folder cannot be made",
         {[](OptionsSettings& s, const std::string&) {
              s.main["EnableNetworkDebugMessages"] = Text("1");
              // /dev/null is not a directory, so answering Yes cannot create the folder below it;
              // the mask case for check 14 relies on the same thing.
              s.main["NetworkDebugFileName"] = Text("/dev/null/logs/TuqNetLog.txt");
          },
          {}, Answer::Yes},
         30, "Failed to create the folder associated with the Network Communications Log File.", LM,
         "NetDebugFileEdit"},
        {"blank System ID", {set("SystemID", Text(" "))},
         31, "Please specify a System ID.  This string will be included at the end of generated error responses.",
         LM, "SystemIdEdit"},
        {"allowed clients that are no addresses", {set("InboundAllowedClients", Text("192.168.1.20, front-desk"))},
         32, "The list of allowed clients cannot be read: 'front-desk' is neither an address nor an address prefix "
             "(such as 192.168.1.0/24).",
         DS, "DSAllowedClientsEdit"},
    };
    // SCOPED_TRACE names the case in any failure, and ASSERT_EQ ends the whole test at the first
    // case that yields no failure or more than one.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OptionsFailure> failures = PressOk(c.setup);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].check, c.check);
        EXPECT_EQ(failures[0].message, c.message);
        EXPECT_EQ(failures[0].page, c.page);
        EXPECT_EQ(failures[0].control, c.control);
    }
}

TEST(OptionsChecksTest, AcceptedSettings)
{
    const std::pair<const char*, Arrangement> cases[] = {
        {"the complete configuration", {}},
        {"clients listed by address and prefix",
         {[](OptionsSettings& s, const std::string&) {
              // Addresses and prefixes may be separated by spaces or commas, and an IPv6 prefix is
              // read too.
              s.main["InboundAllowedClients"] = Text("192.168.1.20 10.0.0.0/8, fd00::/8");
          }}},
        {"ports 0 and 6102",
         {[](OptionsSettings& s, const std::string&) { s.main["OutboundPort1A"] = Dword(0); }}},
        {".RSP against *.rsp with responses elsewhere",
         {[](OptionsSettings& s, const std::string& home) {
              s.main["ClaimFileMask"] = Text(s.claimFolder + "/*.rsp");
              s.main["ResponseFileExtension"] = Text(".RSP");
              s.main["ResponseFileFolder"] = Text(home);
          }}},
        // The inbound socket is not the modem's business.
        {"modem only, no inbound host",
         {[](OptionsSettings& s, const std::string&) {
              s.main["EnableNetwork1"] = Text("0");
              s.main["ConnectViaTapi"] = Text("1");
              s.main["TapiDeviceName"] = Text("COM3");
              s.ports["COM3"] = Text("/dev/null");
              s.main["PhoneNumber"] = Text("555-0100");
              // The same blank inbound host fails check 20 in the table, where host 1 keeps its
              // default.
              s.main["InboundHostName"] = Text(" ");
          }}},
        {"serial port present",
         {[](OptionsSettings& s, const std::string&) {
              s.main["DataSourceType"] = Text("SerialPort");
              s.serial["ComNumber"] = Dword(4);
              // The serial port passes once ComNumber 4 has a COM4 entry in ports.
              s.ports["COM4"] = Text("/dev/null");
          }}},
        {"missing folders declined",
         {[](OptionsSettings& s, const std::string& home) {
              s.main["ResponseFileFolder"] = Text(home + "/out");
              // Answering No to both folder prompts lets the checks go on without a failure.
              s.main["ClaimFileArchiveFolder"] = Text(home + "/done");
          },
          {}, Answer::No}},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        std::vector<OptionsFailure> failures = PressOk(setup);
        // front() is evaluated only when the expectation fails, that is, only when failures is
        // non-empty.
        EXPECT_TRUE(failures.empty()) << failures.front().check << ": " << failures.front().message;
    }
}

// Under systemd the key's password may come as a credential, and the
// settings file leave it empty.
TEST(OptionsChecksTest, KeyPasswordMayBeACredential)
{
    QTemporaryDir credentials;
    ScopedEnvironment environment;
    // CREDENTIALS_DIRECTORY points at an empty temporary folder, so the first run finds no
    // credential and fails with check 27.
    environment.set("CREDENTIALS_DIRECTORY", credentials.path().toStdString());
    Arrangement sslWithoutPassword{[](OptionsSettings& s, const std::string&) {
        s.main["EnableOutboundSSLCommunications"] = Text("1");
        s.main["SSLCertificateFileName"] = Text("client.pem");
        s.main["SSLCAFileName"] = Text("ca.pem");
        s.main["SSLClientPassword"] = Text("");
    }};
    std::vector<OptionsFailure> failures = PressOk(sslWithoutPassword);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].check, 27);
    // The temporary ofstream is closed at the end of this statement, so the password file is
    // complete before the second run reads it.
    std::ofstream(credentials.filePath("SSLClientPassword").toStdString()) << "pw\n";
    failures = PressOk(sslWithoutPassword);
    EXPECT_TRUE(failures.empty()) << failures.front().check << ": " << failures.front().message;
}

TEST(OptionsChecksTest, ModemOnlyStillNeedsTheNetworkTimeouts)
{
    Arrangement modemOnly{[](OptionsSettings& s, const std::string&) {
        s.main["EnableNetwork1"] = Text("0");
        s.main["ConnectViaTapi"] = Text("1");
        s.main["TapiDeviceName"] = Text("COM3");
        s.ports["COM3"] = Text("/dev/null");
        // Host 1 is off and the modem is named and listed, yet a connect timeout of 0 still fails
        // check 9.
        s.main["OutboundConnectTimeout"] = Dword(0);
    }};
    std::vector<OptionsFailure> failures = PressOk(modemOnly);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].check, 9);
}

TEST(OptionsChecksTest, FolderPromptsAskCreateOrGoOn)
{
    std::string created;
    Arrangement setup{[&created](OptionsSettings& s, const std::string& home) {
                    // The stored folder has spaces around it and lies two levels below the home,
                    // and neither level exists; answering Yes must create both.
                    created = home + "/new/responses";
                    s.main["ResponseFileFolder"] = Text("  " + created + " ");
                },
                {}, Answer::Yes};
    std::vector<std::string> asked;
    // inspect runs while the home still exists, so the created folder can be checked there.
    EXPECT_TRUE(PressOk(setup, &asked, [&created](const OptionsValues& checked) {
                    EXPECT_TRUE(QDir(QString::fromStdString(created)).exists());
                    // The trimmed folder goes back into the edit, and so is saved.
                    EXPECT_EQ(checked.responseFileFolder, created);
                }).empty());
    // Exactly one prompt is expected, and its text carries the trimmed path.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Response File Folder | Response file folder '" + created +
                            "' does not exist.  Create the folder?");

    Arrangement logs{[](OptionsSettings& s, const std::string& home) {
                   s.main["EnableDebugMessages"] = Text("1");
                   s.main["DebugFileName"] = Text(home + "/logs/TuqLog.txt");
                   s.main["EnableNetworkDebugMessages"] = Text("1");
                   s.main["NetworkDebugFileName"] = Text(home + "/netlogs/TuqNetLog.txt");
               },
               {}, Answer::No};
    // PressOk replaces asked, so it now holds only the two log prompts; answering No lets the
    // checks pass without the folders.
    EXPECT_TRUE(PressOk(logs, &asked).empty());
    ASSERT_EQ(asked.size(), 2u);
    // The debug log's folder is asked about first, and it is shown with a trailing slash.
    EXPECT_NE(asked[0].find("Log File Folder | Folder '"), std::string::npos);
    EXPECT_NE(asked[0].find("/logs/' associated with the Log File does not exist.  Create the folder?"),
              std::string::npos);
    EXPECT_NE(asked[1].find("Net Log File Folder | Folder '"), std::string::npos);
    EXPECT_NE(asked[1].find("' associated with the Network Communications Log File does not exist."),
              std::string::npos);
}

TEST(OptionsChecksTest, AllFailuresListsEveryProblemWithItsSetting)
{
    TestHome home;
    OptionsSettings settings(home);
    settings.main["OutboundHostName1"] = Text("");
    settings.main["ClaimFileMask"] = Text(home.path() + "/gone/*.clm");
    settings.main["SystemID"] = Text("");
    settings.Write(home);
    // Loaded for LoadPurpose::Check and run with AllFailures, all three broken settings are
    // reported in check order.
    OptionsValues values = LoadOptionsValues(LoadPurpose::Check);
    RecordingQuestion question(Answer::No);
    std::vector<std::string> lines;
    // FailureLine puts the setting's key before the message.
    for (const OptionsFailure& failure : RunOptionsChecks(values, question, CheckScope::AllFailures))
        lines.push_back(FailureLine(failure));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "OutboundHostName1: Host 1 is selected but host name/IP address is not specified.",
                         "ClaimFileMask: Claim file folder '" + home.path() + "/gone/' does not exist.",
                         "SystemID: Please specify a System ID.  This string will be included at the end of "
                         "generated error responses.",
                     }));
    // The missing claim folder is only reported, with its own message, and after the No answer it
    // still does not exist.
    EXPECT_FALSE(QDir(QString::fromStdString(home.path() + "/gone")).exists());
}
