#include "app/options/settings_report.h"

#include "app/single_instance.h"
#include "base/system_path.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "relay/certificate_dates.h"
#include "relay/client_allow_list.h"
#include "relay/socket_util.h"

#include <cstdio>
#include <ctime>

namespace {

class DeclineFolders : public FolderQuestion {
public:
    Answer Ask(const std::string&, const std::string&) override { return Answer::No; }
};

// Probing takes the lock for an instant; a Corvane that holds it has its
// relay on the inbound port, where a listening test would fail.
bool ConfigurationRunning()
{
    return InstanceRunning(GetConfigName());
}

bool RelayListens(const OptionsValues& values)
{
    return AnyHostEnabled(values) || values.dataSource == DataSourceChoice::SocketPort;
}

// Any computer that reaches a port off loopback may send claims, which
// go out under the pharmacy's certificate.
void WarnOfOpenInboundPort(const OptionsValues& values, std::vector<std::string>& warnings)
{
    std::optional<ClientAllowList> allowed = ClientAllowList::Parse(values.allowedClients);
    std::string host = TrimBlanks(values.inboundHost);
    if (!RelayListens(values) || host.empty() || IsLoopbackHost(host) || !allowed || !allowed->AllowsAnyone())
        return;
    warnings.push_back("InboundAllowedClients: the relay listens on '" + host +
                       "', which other computers can reach, and any of them may send claims through it; "
                       "list the computers that may.");
}

// A relay on an IPv6 address has only IPv6 clients, one on an IPv4 address
// only IPv4 ones (on :: both come): a list of the other family lets in
// nobody but Corvane's own window.
void WarnOfAllowedClientsOfTheOtherFamily(const OptionsValues& values, std::vector<std::string>& warnings)
{
    std::optional<ClientAllowList> allowed = ClientAllowList::Parse(values.allowedClients);
    std::string host = TrimBlanks(values.inboundHost);
    SocketAddress address;
    if (!RelayListens(values) || host.empty() || !allowed || ResolveSocketAddress(host.c_str(), 0, &address) != 0)
        return;
    // An IPv4-mapped address (::ffff:a.b.c.d) has IPv4 clients.
    if (address.IsAnyIPv6() || allowed->AdmitsFamily(address.IsIPv4() ? AF_INET : AF_INET6))
        return;
    const std::string family = address.IsIPv4() ? "IPv4" : "IPv6";
    warnings.push_back("InboundAllowedClients: the relay listens on '" + host + "', an " + family +
                       " address, but the list names no " + family +
                       " address, so only Corvane's own window can send claims through it; list the " + family +
                       " addresses of the computers that may.");
}

// Corvane's own window writes the claim folder's and the serial line's
// claims to its relay in one framing; the Options dialog stores it when it
// saves, a settings file written by hand may not.
void WarnOfUnreadableOwnClaims(const OptionsValues& values, std::vector<std::string>& warnings)
{
    const bool ownClaims =
        values.dataSource == DataSourceChoice::ClaimFiles || values.dataSource == DataSourceChoice::SerialPort;
    if (!ownClaims || !AnyHostEnabled(values) || values.inboundFormatIndex == kMxSockTwofishIndex)
        return;
    const std::string source = values.dataSource == DataSourceChoice::ClaimFiles ? "claim folder" : "serial line";
    warnings.push_back("InboundSocketFormat: claims from the " + source + " reach the relay as '" +
                       InboundFormatNames()[kMxSockTwofishIndex] + "' (1), but the relay reads '" +
                       InboundFormatNames()[static_cast<size_t>(values.inboundFormatIndex)] +
                       "'; every claim would fail. Set 1, as the Options dialog does when it saves.");
}

// A password the settings file holds while systemd hands over credentials
// is a secret kept in one more place than needed.
void WarnOfPasswordsInTheSettingsFile(std::vector<std::string>& warnings)
{
    if (CredentialsFolder().empty())
        return;
    for (const SettingDefinition& setting : kSettingsTable) {
        if (!setting.secret || StoredPassword(setting).empty())
            continue;
        const std::string name(setting.name);
        if (HasCredential(setting))
            warnings.push_back(name + ": the settings file holds a password that the credential '" +
                               CredentialPath(name) + "' gives instead; remove it from the file.");
        else
            warnings.push_back(name + ": the settings file holds the password, though systemd hands over "
                                      "credentials in '" + CredentialsFolder() + "'; give it as the credential \"" +
                               name + "\" and remove it from the file.");
    }
}

// Where each password comes from (one sentence each, never the password),
// and the credentials that cannot be read (problems).
struct PasswordOriginLines {
    std::vector<std::string> problems;
    std::vector<std::string> origins;
};

PasswordOriginLines CheckPasswordOrigins()
{
    PasswordOriginLines lines;
    for (const SettingDefinition& setting : kSettingsTable) {
        if (!setting.secret)
            continue;
        try {
            PasswordOrigin origin = PasswordInEffect(setting).origin;
            lines.origins.push_back(std::string(setting.name) + " source: " + OriginText(setting, origin) + ".");
        } catch (const CredentialError& error) {
            lines.problems.push_back(std::string(setting.name) + ": " + error.what() + ".");
        }
    }
    return lines;
}

// Whole claims hold every patient's name, birth date and cardholder ID;
// written to a log, they stay there.
void WarnOfWholeClaimsInLogs(const OptionsValues& values, std::vector<std::string>& warnings)
{
    if (values.logClaimData != 2 || (!values.debugMessages && !values.netDebugMessages))
        return;
    warnings.push_back("LogClaimData: the logs keep whole claims with the patient's data (2); set 1 when the "
                       "support case is over.");
}

std::string ConfigurationLabel()
{
    std::string name = GetConfigName();
    return name.empty() ? "the default configuration" : "configuration '" + name + "'";
}

}  // namespace

CertificateDateLines CheckCertificateDates(time_t now)
{
    CertificateDateLines lines;
    if (!GetEnableOutboundSSLCommunications())
        return lines;
    std::vector<CertificateDateNote> notes = ClientCertificateDateNotes(ToSystemPath(GetSSLCertificateFileName()), now);
    for (const CertificateDateNote& note : CaCertificateDateNotes(ToSystemPath(GetSSLCAFileName()), now))
        notes.push_back(note);
    for (const CertificateDateNote& note : notes)
        (note.expired ? lines.problems : lines.warnings).push_back(note.Sentence());
    return lines;
}

std::vector<OptionsFailure> CheckStoredSettings(ListenTest listenTest)
{
    OptionsValues values = LoadOptionsValues(LoadPurpose::Check);
    DeclineFolders question;
    return RunOptionsChecks(values, question, CheckScope::AllFailures, listenTest);
}

std::vector<std::string> StoredSettingsWarnings()
{
    OptionsValues values = LoadOptionsValues(LoadPurpose::Check);
    std::vector<std::string> warnings;
    WarnOfOpenInboundPort(values, warnings);
    WarnOfAllowedClientsOfTheOtherFamily(values, warnings);
    WarnOfUnreadableOwnClaims(values, warnings);
    WarnOfPasswordsInTheSettingsFile(warnings);
    WarnOfWholeClaimsInLogs(values, warnings);
    return warnings;
}

int RunCheckConfig(std::FILE* out)
{
    bool running = ConfigurationRunning();
    std::vector<OptionsFailure> failures;
    std::vector<std::string> warnings;
    CertificateDateLines certificates;
    PasswordOriginLines passwords;
    try {
        failures = CheckStoredSettings(running ? ListenTest::Skip : ListenTest::Open);
        warnings = StoredSettingsWarnings();
        certificates = CheckCertificateDates(time(nullptr));
        passwords = CheckPasswordOrigins();
    } catch (const std::exception& error) {
        std::fprintf(out, "%s: %s\n", SettingsFilePath().c_str(), error.what());
        return 2;
    }
    for (const OptionsFailure& failure : failures)
        std::fprintf(out, "%s\n", FailureLine(failure).c_str());
    std::vector<std::string> problems = certificates.problems;
    problems.insert(problems.end(), passwords.problems.begin(), passwords.problems.end());
    for (const std::string& problem : problems)
        std::fprintf(out, "%s\n", problem.c_str());
    // Warnings follow the problems and leave the exit status alone.
    warnings.insert(warnings.end(), certificates.warnings.begin(), certificates.warnings.end());
    for (const std::string& warning : warnings)
        std::fprintf(out, "%s\n", warning.c_str());
    for (const std::string& origin : passwords.origins)
        std::fprintf(out, "%s\n", origin.c_str());
    if (!failures.empty() || !problems.empty())
        return 1;
    std::fprintf(out, "Settings of %s in %s pass all 32 checks%s.\n", ConfigurationLabel().c_str(),
                 SettingsFilePath().c_str(),
                 running ? " (the inbound port was not tried: Corvane is running with them)" : "");
    return 0;
}
