/*
 * Checks the Options dialog's values in a fixed order and collects failures. Each failure carries
 * a check number, message, page, control name and setting name. RunOptionsChecks builds a Checker
 * whose steps are chained with ||, so a step returning true ends the run. Fail always records the
 * failure but returns true only for CheckScope::FirstFailure, so CheckScope::AllFailures goes on
 * through the later steps. Missing folders are put to a FolderQuestion, which may create them.
 * ClaimFiles writes trimmed texts back into the values. FailureLine folds a failure into a single
 * line.
 */
#include "app/options/options_checks.h"

#include "base/general_log.h"
#include "base/system_path.h"
#include "config/credentials.h"
#include "relay/client_allow_list.h"
#include "relay/socket_util.h"
#include "sources/path_ops.h"

#include <QString>
#include <filesystem>

namespace {

bool SameText(const std::string& a, const std::string& b)
{
    // Comparison ignores case through QString, so "Log.TXT" and "log.txt" count as the same.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A folder as the file system finds it: the current folder for an empty
// one, links resolved, no trailing delimiter.
std::string FullFolder(const std::string& folder)
{
    // Stripping trailing delimiters first makes "data/" and "data" give the same result.
    std::string path = folder.empty() ? "." : ToSystemPath(StripTrailingDelimiters(folder));
    std::error_code error;
    // weakly_canonical resolves links and dot parts for the existing prefix, so "./data" and
    // "data/" compare equal. If it fails, the stripped path is used as it is.
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? path : full.string();
}

bool SameFolder(const std::string& a, const std::string& b)
{
    return SameText(FullFolder(a), FullFolder(b));
}

// A mask whose name ends in "*" (or "*.*") takes files of any extension,
// the responses written beside the claims among them.
bool MaskTakesAnyExtension(const std::string& mask)
{
    std::string name = ExtractFileName(mask);
    return !name.empty() && (name.back() == '*' || name.ends_with("*.*"));
}

bool CanListenOn(const std::string& host, int port)
{
    // Opens a listening socket and closes it at once; a nonzero return from the open counts as
    // failure.
    int sock = -1;
    if (mxOpenListenSock(host.c_str(), port, nullptr, &sock, LogMsg) != 0)
        return false;
    mxCloseSocket(sock, LogMsg);
    return true;
}

// A prompt's text is start + folder + middle. When the folder cannot be created, failure becomes
// the message instead.
struct FolderPrompt {
    const char* title;
    const char* start;   // before the folder
    const char* middle;  // after it, up to "does not exist."
    const char* failure; // when it cannot be created
};

const FolderPrompt kClaimFolder{"Claim File Folder", "Claim file folder '", "' does not exist.",
                                "Failed to create the claim file folder."};
const FolderPrompt kResponseFolder{"Response File Folder", "Response file folder '", "' does not exist.",
                                   "Failed to create the response file folder."};
const FolderPrompt kArchiveFolder{"Claim File Archive Folder", "Claim file archive folder '", "' does not exist.",
                                  "Failed to create the claim file archive folder."};
const FolderPrompt kLogFolder{"Log File Folder", "Folder '", "' associated with the Log File does not exist.",
                              "Failed to create the folder associated with the Log File."};
const FolderPrompt kNetLogFolder{"Net Log File Folder", "Folder '",
                                 "' associated with the Network Communications Log File does not exist.",
                                 "Failed to create the folder associated with the Network Communications Log File."};

// Where a failure sends the user.
struct Place {
    OptionsPage page;
    const char* control;
    std::string setting;
};

// v_ is a non-const reference because ClaimFiles trims texts and writes them back into the
// caller's values.
class Checker {
public:
    Checker(OptionsValues& values, FolderQuestion& question, CheckScope scope, ListenTest listenTest)
        : v_(values), question_(question), scope_(scope), listenTest_(listenTest)
    {
    }

    std::vector<OptionsFailure> Run()
    {
        // Each step returns true when the checks stop there.
        (void)(Hosts() || ConnectionType() || Modem() || Timeouts() || DataSource() || InboundSocket() ||
               Security() || Logs() || SystemId() || AllowedClients());
        return failures_;
    }

private:
    // Records the failure in every scope; the return value only tells the caller whether to stop.
    bool Fail(int check, const std::string& message, const Place& place)
    {
        failures_.push_back({check, message, place.page, place.control, place.setting});
        return scope_ == CheckScope::FirstFailure;
    }

    // A folder that is given but missing: created on Yes; No goes on.
    bool MissingFolder(int check, const std::string& folder, const FolderPrompt& prompt, const Place& place)
    {
        // An empty folder means none was given, so nothing is asked.
        if (folder.empty() || FolderExists(folder))
            return false;
        std::string missing = prompt.start + folder + prompt.middle;
        switch (question_.Ask(prompt.title, missing + "  Create the folder?")) {
        case FolderQuestion::Answer::Yes:
            // If creation succeeds the step goes on; if it fails, the failure message is recorded.
            return !ForceFolders(folder) && Fail(check, prompt.failure, place);
        case FolderQuestion::Answer::Cancel:
            // Cancel records a failure with an empty message, which stops the dialog at this
            // control.
            return Fail(check, "", place);
        case FolderQuestion::Answer::No:
            // In FirstFailure scope, No records nothing. In AllFailures scope it records the
            // missing-folder text and, since Fail then returns false, still goes on.
            return scope_ == CheckScope::AllFailures && Fail(check, missing, place);
        }
        return false;
    }

    bool Hosts()
    {
        for (int i = 0; i < 3; ++i) {
            if (!v_.hostEnabled[i])
                continue;
            // n is the 1-based host number used in messages, control names and setting names.
            std::string n = std::to_string(i + 1);
            std::string hostEdit = "OutHost" + n + "Edit";
            std::string portAEdit = "OutPort" + n + "AEdit";
            std::string portBEdit = "OutPort" + n + "BEdit";
            // A Place keeps hostEdit's c_str pointer, so it is valid only within this iteration.
            // Fail copies it into a std::string before the string dies.
            Place host{OptionsPage::TuqConnection, hostEdit.c_str(), "OutboundHostName" + n};
            Place portA{OptionsPage::TuqConnection, portAEdit.c_str(), "OutboundPort" + n + "A"};
            Place portB{OptionsPage::TuqConnection, portBEdit.c_str(), "OutboundPort" + n + "B"};
            // Non-numeric text counts as 0. Port A "abc" with port B empty reaches check 4, not
            // check 2, while "70000" or "-1" fails check 2.
            int a = DecimalOrZero(v_.portA[i]);
            int b = DecimalOrZero(v_.portB[i]);
            if (TrimBlanks(v_.hostName[i]).empty() &&
                Fail(1, "Host " + n + " is selected but host name/IP address is not specified.", host))
                return true;
            if ((a < 0 || a > 65535) &&
                Fail(2, "Port 1 on Host " + n + " is invalid.  Enter a value from 0 (unassigned) to 65535.", portA))
                return true;
            if ((b < 0 || b > 65535) &&
                Fail(3, "Port 2 on Host " + n + " is invalid.  Enter a value from 0 (unassigned) to 65535.", portB))
                return true;
            // 0 means unassigned, so at least one of the two ports must be from 1 to 65535.
            if (a < 1 && b < 1 &&
                Fail(4, "Host " + n + " is enabled, but it does not have a valid port number assigned to it.  "
                                     "Enter a value from 1 to 65535.",
                     portA))
                return true;
        }
        return false;
    }

    bool ConnectionType()
    {
        return AnyHostEnabled(v_) && !v_.lanSelected && !v_.dialUpSelected &&
               Fail(5, "Please specify the network connection type.",
                    {OptionsPage::Network, "DNLanRadioButton", "Network\\NetConnectType"});
    }

    bool Modem()
    {
        if (v_.connectViaTapi && TrimBlanks(v_.modemName).empty() &&
            Fail(6, "Modem is selected but modem name is not specified.",
                 {OptionsPage::TuqConnection, "ModemSelectButton", "TapiDeviceName"}))
            return true;
        if (v_.connectViaTapi && TrimBlanks(v_.phoneNumber).empty() &&
            Fail(7, "Modem is selected but telephone number is not specified.",
                 {OptionsPage::TuqConnection, "PhoneNumberEdit", "PhoneNumber"}))
            return true;
        // Fails only when neither a host nor the modem is enabled.
        return !AnyHostEnabled(v_) && !v_.connectViaTapi &&
               Fail(8, "Please enable and/or specify the desired host or modem connection.",
                    {OptionsPage::TuqConnection, "Network1CheckBox", "EnableNetwork1"});
    }

    bool Timeouts()
    {
        // Empty or non-numeric text also gives 0 and fails.
        if (DecimalOrZero(v_.connectTimeout) <= 0 &&
            Fail(9, "Enter a valid Host Port Connect Timeout greater than 0.",
                 {OptionsPage::Network, "NetConnectTimeoutEdit", "OutboundConnectTimeout"}))
            return true;
        if (DecimalOrZero(v_.writeTimeout) <= 0 &&
            Fail(10, "Enter a valid Host Port Write Timeout greater than 0.",
                 {OptionsPage::Network, "NetWriteTimeoutEdit", "OutboundWriteTimeout"}))
            return true;
        return DecimalOrZero(v_.overallTimeout) <= 0 &&
               Fail(11, "Enter a valid Network Overall Timeout greater than 0.",
                    {OptionsPage::Network, "NetOverallTimeoutEdit", "OutboundOverallTimeout"});
    }

    bool DataSource()
    {
        switch (v_.dataSource) {
        case DataSourceChoice::None:
            return Fail(12, "Select either Claim File Mask, Serial Port, or Socket Port for the data source.",
                        {OptionsPage::DataSource, "ClaimDirectoryRadioButton", "DataSourceType"});
        case DataSourceChoice::ClaimFiles:
            return ClaimFiles();
        case DataSourceChoice::SerialPort:
            return v_.comNumber == 0 &&
                   Fail(19, "The Serial Port data source is selected but a port has not been selected.",
                        {OptionsPage::DataSource, "ComPortComboBox", "InputSerialPort\\ComNumber"});
        // The socket port's host and port are checked in InboundSocket.
        case DataSourceChoice::SocketPort:
            return false;
        }
        return false;
    }

    bool ClaimFiles()
    {
        // The trimmed mask is stored back, so the dialog and the save both see it.
        v_.claimFileMask = TrimBlanks(v_.claimFileMask);
        Place mask{OptionsPage::DataSource, "ClaimFileMaskEdit", "ClaimFileMask"};
        if (v_.claimFileMask.empty())
            return Fail(13, "The Claim File Mask data source is selected but a file mask has not been specified.",
                        mask);
        // A mask with no folder part gives an empty folder: MissingFolder asks nothing, and
        // FullFolder resolves it to the current folder.
        std::string maskFolder = ExtractFolder(v_.claimFileMask);
        if (MissingFolder(14, maskFolder, kClaimFolder, mask))
            return true;

        v_.responseFileFolder = TrimBlanks(v_.responseFileFolder);
        v_.responseFileExtension = TrimBlanks(v_.responseFileExtension);
        if (MissingFolder(15, v_.responseFileFolder, kResponseFolder,
                          {OptionsPage::DataSource, "ResponseFileFolderEdit", "ResponseFileFolder"}))
            return true;
        Place extension{OptionsPage::DataSource, "ResponseFileExtEdit", "ResponseFileExtension"};
        bool besideClaims = v_.responseFileFolder.empty() || SameFolder(v_.responseFileFolder, maskFolder);
        if (besideClaims && SameText(ExtractExtension(v_.claimFileMask), v_.responseFileExtension) &&
            Fail(16, "The Response File Extension cannot equal the Claim File Mask extension when writing "
                     "responses to the claim file folder.",
                 extension))
            return true;
        // Both mask conflicts share check number 16.
        if (besideClaims && MaskTakesAnyExtension(v_.claimFileMask) &&
            Fail(16, "The Claim File Mask takes files of any extension, so responses written to the claim file "
                     "folder would be sent as claims.  Specify a Response File Folder.",
                 extension))
            return true;

        v_.archiveFolder = TrimBlanks(v_.archiveFolder);
        Place archive{OptionsPage::DataSource, "ClaimFileArchiveFolderEdit", "ClaimFileArchiveFolder"};
        // Sameness is tested before existence, so an equal archive folder fails check 17 without
        // asking about creation.
        if (!v_.archiveFolder.empty() && SameFolder(v_.archiveFolder, maskFolder))
            return Fail(17, "The claim file folder cannot equal the claim file archive folder.", archive);
        return MissingFolder(18, v_.archiveFolder, kArchiveFolder, archive);
    }

    // The relay listens there even for claim files and the serial port:
    // the main window reaches the switch through it.
    bool InboundSocket()
    {
        // The inbound socket is checked only when a host is enabled or the socket port is the data
        // source.
        if (!AnyHostEnabled(v_) && v_.dataSource != DataSourceChoice::SocketPort)
            return false;
        std::string host = TrimBlanks(v_.inboundHost);
        int port = DecimalOrZero(v_.inboundPort);
        Place hostEdit{OptionsPage::DataSource, "DSInHostEdit", "InboundHostName"};
        Place portEdit{OptionsPage::DataSource, "DSInPortEdit", "InboundPort"};
        if (host.empty())
            return Fail(20, "Please enter the host name/IP address for the inbound socket port.", hostEdit);
        if (ParseDecimal(host))
            return Fail(21, "Please enter a non-numeric host name/IP address for the inbound socket port.", hostEdit);
        if (port < 1 || port > 65535)
            return Fail(22, "Please enter a valid port number (1 to 65535) for the inbound socket port.", portEdit);
        // ListenTest::Skip avoids failing when a running instance holds the port itself.
        if (listenTest_ == ListenTest::Open && !CanListenOn(host, port))
            return Fail(23,
                        "Failure opening Data Source Socket Port " + std::to_string(port) + ", Host '" + host +
                            "'.  Please specify a different host and/or port number (1 to 65535).\n\nNote that "
                            "this information is required even when the data source is Claim File Mask or "
                            "Serial Port.\n\n",
                        portEdit);
        return false;
    }

    bool Security()
    {
        // With a host enabled, at least one of SSL and Twofish must be chosen.
        if (AnyHostEnabled(v_) && !v_.ssl && !v_.twofish &&
            Fail(24, "Please specify the security type for network communications.",
                 {OptionsPage::Security, "NetEnableSSLCheckBox", "EnableOutboundSSLCommunications"}))
            return true;
        // The certificate, CA file and password checks apply only to SSL.
        if (!v_.ssl)
            return false;
        if (TrimBlanks(v_.certificateFile).empty() &&
            Fail(25, "SSL security has been checked, but the SSL Client Certificate File has not been specified.",
                 {OptionsPage::Security, "SSLCertificateEdit", "SSLCertificateFileName"}))
            return true;
        if (TrimBlanks(v_.caFile).empty() &&
            Fail(26, "SSL security has been checked, but the SSL Certificate Authority File has not been specified.",
                 {OptionsPage::Security, "SSLCAFileEdit", "SSLCAFileName"}))
            return true;
        // A password is taken as it is: blanks may be part of it. A
        // credential of systemd may give it instead.
        return v_.clientPassword.empty() && !HasCredential(Setting("SSLClientPassword")) &&
               Fail(27, "SSL security has been checked, but the SSL Client Private Key Password has not been "
                        "specified.",
                    {OptionsPage::Security, "SSLClientPasswordEdit", "SSLClientPassword"});
    }

    bool Logs()
    {
        std::string log = TrimBlanks(v_.debugFileName);
        std::string netLog = TrimBlanks(v_.netDebugFileName);
        Place logEdit{OptionsPage::LogMisc, "DebugFileEdit", "DebugFileName"};
        Place netLogEdit{OptionsPage::LogMisc, "NetDebugFileEdit", "NetworkDebugFileName"};
        // Applies only when both logs are on and the first name is not empty; the names are
        // compared ignoring case.
        if (v_.debugMessages && v_.netDebugMessages && !log.empty() && SameText(log, netLog) &&
            Fail(28, "Please specify different files for the two sets of log messages.", logEdit))
            return true;
        // A log name with no folder part gives an empty folder, which is not checked.
        if (v_.debugMessages && MissingFolder(29, ExtractFolder(log), kLogFolder, logEdit))
            return true;
        return v_.netDebugMessages && MissingFolder(30, ExtractFolder(netLog), kNetLogFolder, netLogEdit);
    }

    bool SystemId()
    {
        return TrimBlanks(v_.systemId).empty() &&
               Fail(31, "Please specify a System ID.  This string will be included at the end of generated error "
                        "responses.",
                    {OptionsPage::LogMisc, "SystemIdEdit", "SystemID"});
    }

    // Checked even while the relay has no clients but the main window: a
    // list it cannot read lets in no other computer.
    bool AllowedClients()
    {
        std::string error;
        // Parse fills error when it fails; the text is appended to the message.
        return !ClientAllowList::Parse(v_.allowedClients, &error) &&
               Fail(32, "The list of allowed clients cannot be read: " + error,
                    {OptionsPage::DataSource, "DSAllowedClientsEdit", "InboundAllowedClients"});
    }

    OptionsValues& v_;
    FolderQuestion& question_;
    CheckScope scope_;
    ListenTest listenTest_;
    std::vector<OptionsFailure> failures_;
};

}  // namespace

std::vector<OptionsFailure> RunOptionsChecks(OptionsValues& values, FolderQuestion& question, CheckScope scope,
                                             ListenTest listenTest)
{
    // A new Checker per call, so failures never carry over between runs.
    return Checker(values, question, scope, listenTest).Run();
}

std::string FailureLine(const OptionsFailure& failure)
{
    // Works on a copy. Line feeds become spaces and the trim drops those at the ends, so check
    // 23's trailing "\n\n" leaves nothing.
    std::string message = failure.message;
    for (char& c : message)
        if (c == '\n')
            c = ' ';
    return failure.setting + ": " + TrimBlanks(message);
}
