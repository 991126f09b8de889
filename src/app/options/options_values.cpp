/*
 * Moves option values between the settings store and the OptionsValues that the dialog edits and
 * RunOptionsChecks reads. LoadOptionsValues reads each setting and turns numbers into decimal
 * text. It replaces stored values that no list offers with a listed value or the setting's
 * default. With LoadPurpose::Dialog, loading also reads the phone book, chooses a free listen
 * port, and forgets a modem that is gone from the store. SaveOptionsValues adjusts its own copy
 * and writes the groups in order, parsing texts back with DecimalOrZero or the settings' defaults.
 * The file also holds the shared helpers for trimming, decimal parsing, the ENQ pause and the
 * inbound format mapping.
 */
#include "app/options/options_values.h"

#include "base/general_log.h"
#include "config/com_ports.h"
#include "config/settings_table.h"
#include "relay/socket_util.h"
#include "transports/ppp_links.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A number edit: the stored number as decimal text.
std::string Text(int number)
{
    return std::to_string(number);
}

// A count of at least one, else the setting's default.
int PositiveOrDefault(const std::string& text, const SettingDefinition& setting)
{
    // "5" gives 5; "0", "-3", "" and "abc" all give the setting's default.
    int number = DecimalOrZero(text);
    return number > 0 ? number : FallbackNumber(setting);
}

// Days to keep: empty is the setting's default; 0 keeps everything.
int TypedDays(const std::string& typed, const SettingDefinition& setting)
{
    const std::string days = TrimBlanks(typed);
    // "" gives the default and "-4" gives 0. "abc" is not empty, so it becomes max(0, 0) = 0 and
    // keeps everything.
    return days.empty() ? FallbackNumber(setting) : std::max(0, DecimalOrZero(days));
}

std::string UpperCase(const std::string& text)
{
    // Upper-cases through QString, so non-ASCII letters are converted too.
    return QString::fromStdString(text).toUpper().toStdString();
}

DataSourceChoice StoredDataSource()
{
    // The file choice is tested first, so if several tests report true, the earliest one wins.
    if (IsDataSourceFile())
        return DataSourceChoice::ClaimFiles;
    if (IsDataSourceSerialPort())
        return DataSourceChoice::SerialPort;
    if (IsDataSourceSocketPort())
        return DataSourceChoice::SocketPort;
    return DataSourceChoice::None;
}

// The stored modem must still be present; the dialog forgets one that is
// gone at once, so that nothing dials a device that no longer exists.
void LoadModem(OptionsValues& values, LoadPurpose purpose)
{
    values.modemName = GetTapiDeviceName();
    if (values.modemName.empty())
        return;
    if (IsTapiDeviceInstalled(values.modemName)) {
        // The modem's configuration is read only for an installed modem.
        values.tapiConfig = ReadTapiConfig();
        return;
    }
    values.modemName.clear();
    // With any other purpose the store keeps the name; only the loaded values lose it.
    if (purpose == LoadPurpose::Dialog) {
        SetTapiDeviceName("");
        DeleteTapiConfig();
    }
}

void LoadSerialPort(OptionsValues& values, LoadPurpose purpose)
{
    // Ports numbered above kHighestListedComPort are not offered.
    for (int number : ExistingComPorts())
        if (number <= kHighestListedComPort)
            values.comPorts.push_back(number);
    int stored = GetComNumber();
    bool listed = std::find(values.comPorts.begin(), values.comPorts.end(), stored) != values.comPorts.end();
    // A stored port that is not listed is replaced by the first listed one only for the dialog.
    // Otherwise comNumber keeps its initial value.
    if (listed)
        values.comNumber = stored;
    else if (purpose == LoadPurpose::Dialog && !values.comPorts.empty())
        values.comNumber = values.comPorts.front();

    int baud = GetBaud();
    bool listedBaud = std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
    // A baud rate that is not in kBaudRates is replaced by the setting's default.
    values.baud = listedBaud ? baud : FallbackNumber(Setting("Baud"));
    // A stored value that no list entry shows selects the first entry.
    int parity = GetParity();
    // Parity outside 0..4 becomes 0; data bits outside 5..8 become the default; stop bits other
    // than 2 become 1.
    values.parity = parity >= 0 && parity <= 4 ? parity : 0;
    int dataBits = GetDataBits();
    values.dataBits = dataBits >= 5 && dataBits <= 8 ? dataBits : FallbackNumber(Setting("DataBits"));
    values.stopBits = GetStopBits() == 2 ? 2 : 1;
    values.dtrDsr = GetDtrDsr();
    values.rtsCts = GetRtsCts();
    values.softwareTransmit = GetSoftwareTransmit();
    values.softwareReceive = GetSoftwareReceive();
    values.xonChar = Text(GetXOnChar());
    values.xoffChar = Text(GetXOffChar());
    values.visa2 = GetVisa2();
    values.lrc = GetLrc();
    values.enqPauseEnabled = GetEnqHalfSecDelay();
    values.enqPause = FormatEnqPause(GetSPEnqPause());
    values.closePortOnHangup = GetClosePortOnHangup();
    values.spClientRetries = Text(GetSPClientRetries());
}

void LoadDialParametersFromStore(OptionsValues& values)
{
    values.dialUpUser = GetDialUpUser();
    values.dialUpPassword = GetDialUpPwd();
    values.dialUpPhone = GetDialUpPhone();
    values.dialUpDomain = GetDialUpDomain();
}

// The first entry is selected only because the stored one is not in the
// phone book; what the user typed must survive opening the dialog and OK.
// An empty value still shows the entry's own, as the dial takes it then.
void KeepStoredDialParameters(OptionsValues& values)
{
    // Each pair holds the dialog field and the stored value. Only non-empty stored values replace
    // what FillDialParameters took from the first entry.
    const std::pair<std::string*, std::string> stored[] = {
        {&values.dialUpUser, GetDialUpUser()},
        {&values.dialUpPassword, GetDialUpPwd()},
        {&values.dialUpPhone, GetDialUpPhone()},
        {&values.dialUpDomain, GetDialUpDomain()},
    };
    for (const auto& [shown, value] : stored)
        if (!value.empty())
            *shown = value;
}

// The check command leaves the phone book to pppd: it reports its own
// errors when it dials.
void LoadDialUp(OptionsValues& values, LoadPurpose purpose)
{
    if (purpose == LoadPurpose::Dialog) {
        try {
            // Any exception from reading the phone book is logged, and dial-up is marked
            // unavailable.
            values.dialUpEntries = ListPeerEntries();
        } catch (const std::exception& error) {
            LogMsg("Options Panel: Cannot read the dial-up entries: %s", error.what());
            values.dialUpAvailable = false;
        }
    }
    int type = GetNetConnectType();
    values.lanSelected = type == 1;
    // A stored type of 2 selects dial-up only while dial-up is available. Type 1 selects LAN.
    values.dialUpSelected = type == 2 && values.dialUpAvailable;
    values.connectOnStartup = GetConnectOnStartup();

    std::string stored = GetDialUpConnection();
    // Without entries to choose from, the stored ones stay as they are.
    bool keepStored = values.dialUpEntries.empty() || Contains(values.dialUpEntries, stored);
    // With a stored connection that is not in the list, the first entry is chosen and filled from
    // the phone book. KeepStoredDialParameters then lays the stored values over it.
    values.dialUpConnection = keepStored ? stored : values.dialUpEntries.front();
    FillDialParameters(values);
    if (!keepStored)
        KeepStoredDialParameters(values);
}

// A port the relay could listen on, for a configuration that has none yet.
std::string DefaultListenPort(const std::string& host)
{
    std::string trimmed = TrimBlanks(host);
    LogMsg("Options Panel: Identify a usable default listen port. Host: '%s', Seed Port: %d", trimmed.c_str(),
           kListenPortSeed);
    // A result of 0 or less means no free port was found, and the seed port is used instead.
    int port = FindFreeListenPort(trimmed.c_str(), kListenPortSeed, LogMsg);
    if (port > 0) {
        LogMsg("Options Panel: Default listen port %d.", port);
        return Text(port);
    }
    LogMsg("Options Panel: Could not find a listen port; defaulting to port %d.", kListenPortSeed);
    return Text(kListenPortSeed);
}

void LoadSocketAndNetwork(OptionsValues& values, LoadPurpose purpose)
{
    values.inboundHost = GetInboundHostName();
    int port = GetInboundPort();
    // Only the dialog replaces a stored port outside 1..65535. Otherwise the stored number is kept
    // as text, and check 22 reports it.
    if ((port < 1 || port > 65535) && purpose == LoadPurpose::Dialog)
        values.inboundPort = DefaultListenPort(values.inboundHost);
    else
        values.inboundPort = Text(port);
    values.idleTimeout = Text(GetInboundIdleTimeout());
    values.allowedClients = GetInboundAllowedClients();
    values.inboundFormatIndex = InboundFormatIndexOf(GetInboundSocketFormat());
    values.connectTimeout = Text(GetOutboundConnectTimeout());
    values.writeTimeout = Text(GetOutboundWriteTimeout());
    values.overallTimeout = Text(GetOutboundOverallTimeout());
    values.persistentConnection = GetPersistentOutboundConnection();
    values.ssl = GetEnableOutboundSSLCommunications();
    values.twofish = GetEnableOutboundTwofishSecurity();
    values.certificateFile = GetSSLCertificateFileName();
    values.caFile = GetSSLCAFileName();
    values.clientPassword = GetSSLClientPassword();
    values.verifyHostName = GetSSLVerifyHostName();
}

void LoadHosts(OptionsValues& values)
{
    values.hostEnabled = {GetEnableNetwork1(), GetEnableNetwork2(), GetEnableNetwork3()};
    values.hostName = {GetOutboundHostName1(), GetOutboundHostName2(), GetOutboundHostName3()};
    values.portA = {Text(GetOutboundPort1A()), Text(GetOutboundPort2A()), Text(GetOutboundPort3A())};
    values.portB = {Text(GetOutboundPort1B()), Text(GetOutboundPort2B()), Text(GetOutboundPort3B())};
}

void SaveHosts(const OptionsValues& values)
{
    SetEnableNetwork1(values.hostEnabled[0]);
    SetOutboundHostName1(values.hostName[0]);
    // Non-numeric port text is saved as 0, which reads back as unassigned.
    SetOutboundPort1A(DecimalOrZero(values.portA[0]));
    SetOutboundPort1B(DecimalOrZero(values.portB[0]));
    SetEnableNetwork2(values.hostEnabled[1]);
    SetOutboundHostName2(values.hostName[1]);
    SetOutboundPort2A(DecimalOrZero(values.portA[1]));
    SetOutboundPort2B(DecimalOrZero(values.portB[1]));
    SetEnableNetwork3(values.hostEnabled[2]);
    SetOutboundHostName3(values.hostName[2]);
    SetOutboundPort3A(DecimalOrZero(values.portA[2]));
    SetOutboundPort3B(DecimalOrZero(values.portB[2]));
}

void SaveClaimFilesAndLog(const OptionsValues& values)
{
    // The data source type is cleared first. SaveSerialPort and SaveSocketPort, which run later,
    // set it only for their own choice, so None leaves it cleared.
    ClearDataSourceType();
    SetClaimFileMask(values.claimFileMask);
    SetResponseFileExtension(values.responseFileExtension);
    SetResponseFileFolder(values.responseFileFolder);
    SetClaimFileArchiveFolder(values.archiveFolder);
    SetClaimFileArchiveTimestamp(values.archiveTimestamp);
    if (values.dataSource == DataSourceChoice::ClaimFiles)
        SetDataSourceFile();
    SetClaimFileRetries(PositiveOrDefault(values.claimFileRetries, Setting("ClaimFileRetries")));
    int delay = DecimalOrZero(values.claimFileRetryDelay);
    // A negative delay is stored as 10; non-numeric text is stored as 0.
    SetClaimFileRetryDelay(delay < 0 ? 10 : delay);
    SetClaimFileTrimAtNewline(values.trimAtNewline);
    SetDebugFileName(TrimBlanks(values.debugFileName));
    SetEnableDebugMessages(values.debugMessages);
    SetEnableSerialPortMessages(values.serialPortMessages);
}

void SaveModem(const OptionsValues& values)
{
    SetConnectViaTapi(values.connectViaTapi);
    SetShowTapiStatusPanel(values.showTapiStatusPanel);
    SetTapiDeviceName(values.modemName);
    // With no modem chosen, the stored modem configuration is deleted rather than kept.
    if (values.modemName.empty())
        DeleteTapiConfig();
    else
        WriteTapiConfig(values.tapiConfig);
    SetPhoneNumber(values.phoneNumber);
    SetTapiReplyTimeout(PositiveOrDefault(values.tapiReplyTimeout, Setting("TapiReplyTimeout")));
    SetTapiRetries(PositiveOrDefault(values.tapiRetries, Setting("TapiRetries")));
    SetTapiRetryDelay(PositiveOrDefault(values.tapiRetryDelay, Setting("TapiRetryDelay")));
}

void SaveSerialPort(const OptionsValues& values)
{
    SetComNumber(values.comNumber);
    SetBaud(values.baud);
    SetParity(values.parity);
    SetDataBits(values.dataBits);
    SetStopBits(values.stopBits);
    SetDtrDsr(values.dtrDsr);
    SetRtsCts(values.rtsCts);
    SetSoftwareTransmit(values.softwareTransmit);
    SetSoftwareReceive(values.softwareReceive);
    SetXOnChar(DecimalOrZero(values.xonChar));
    SetXOffChar(DecimalOrZero(values.xoffChar));
    SetVisa2(values.visa2);
    SetLrc(values.lrc);
    SetEnqHalfSecDelay(values.enqPauseEnabled);
    // Text that does not parse is saved as the setting's default pause.
    SetSPEnqPause(ParseEnqPause(values.enqPause));
    SetClosePortOnHangup(values.closePortOnHangup);
    SetSPClientRetries(PositiveOrDefault(values.spClientRetries, Setting("SPClientRetries")));
    if (values.dataSource == DataSourceChoice::SerialPort)
        SetDataSourceSerialPort();
}

void SaveDialUp(const OptionsValues& values)
{
    SetPharmacyConfig(values.pharmacyConfig);
    // 1 for LAN, 2 for dial-up, 0 for neither; LAN wins if both are set.
    SetNetConnectType(values.lanSelected ? 1 : values.dialUpSelected ? 2 : 0);
    SetDialUpConnection(values.dialUpConnection);
    SetConnectOnStartup(values.connectOnStartup);
    SetDialUpUser(values.dialUpUser);
    SetDialUpPwd(values.dialUpPassword);
    SetDialUpDomain(values.dialUpDomain);
    SetDialUpPhone(values.dialUpPhone);
}

void SaveNetworkAndSecurity(const OptionsValues& values)
{
    SetOutboundConnectTimeout(DecimalOrZero(values.connectTimeout));
    SetOutboundWriteTimeout(DecimalOrZero(values.writeTimeout));
    SetOutboundOverallTimeout(DecimalOrZero(values.overallTimeout));
    SetPersistentOutboundConnection(values.persistentConnection);
    SetEnableOutboundSSLCommunications(values.ssl);
    SetEnableOutboundTwofishSecurity(values.twofish);
    SetSSLCertificateFileName(values.certificateFile);
    SetSSLCAFileName(values.caFile);
    SetSSLClientPassword(values.clientPassword);
    SetSSLVerifyHostName(values.verifyHostName);
}

void SaveSocketPort(const OptionsValues& values)
{
    if (values.dataSource == DataSourceChoice::SocketPort)
        SetDataSourceSocketPort();
    SetInboundHostName(values.inboundHost);
    SetInboundPort(DecimalOrZero(values.inboundPort));
    SetInboundIdleTimeout(DecimalOrZero(values.idleTimeout));
    SetInboundAllowedClients(values.allowedClients);
    SetInboundSocketFormat(InboundFormatOf(values.inboundFormatIndex));
}

}  // namespace

const std::vector<std::string>& InboundFormatNames()
{
    // The list position is the index that InboundFormatIndexOf and InboundFormatOf exchange with
    // the stored number.
    static const std::vector<std::string> names{"Tuq Header", "MxSock - No Security", "MxSock - 128-bit Twofish",
                                                "Tuq Header + Twofish"};
    return names;
}

int InboundFormatIndexOf(int stored)
{
    // Stored 0, 1 and 3 map to indexes 1, 2 and 3. Any other stored value, 2 among them, shows
    // index 0.
    switch (stored) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    default: return 0;
    }
}

int InboundFormatOf(int index)
{
    // This is the inverse for indexes 1 to 3. Index 0 and any unknown index are stored as 2, so
    // round trips keep every stored value that InboundFormatIndexOf recognizes.
    switch (index) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 3;
    default: return 2;
    }
}

const std::vector<std::string>& PharmacyConfigNames()
{
    static const std::vector<std::string> names{"Unspecified",
                                                "3PM Xenix Multi-Tech",
                                                "HCC Synercom US Robotics Sportster V.92",
                                                "WinTapi US Robotics Courier V.Everything",
                                                "McKesson Pharmaserve For Windows 09/2004",
                                                "McKesson Pharmaserve For Windows 33.6 (10/2004)",
                                                "Zadall",
                                                "HCC Synercom US Robotics Sportster V.92 DTR2CD"};
    return names;
}

std::string TrimBlanks(const std::string& text)
{
    // Blanks are space, tab, CR and LF; text made only of blanks becomes empty.
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<int> ParseDecimal(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // A leading '+' is accepted, but "+" alone fails because nothing follows it. "-5" parses as
    // -5.
    if (begin != end && *begin == '+')
        ++begin;
    int number = 0;
    auto [stop, error] = std::from_chars(begin, end, number);
    // Fails on empty text, trailing characters ("5x", "5 "), leading blanks, and values that
    // overflow int.
    if (error != std::errc() || stop != end || begin == end)
        return std::nullopt;
    return number;
}

int DecimalOrZero(const std::string& text)
{
    // Invalid text and "0" both give 0.
    return ParseDecimal(text).value_or(0);
}

std::string FormatEnqPause(double seconds)
{
    char text[64];
    // The value is rounded to tenths before printing: 0.25 becomes round(2.5)/10 = 0.3, printed as
    // "0.3".
    std::snprintf(text, sizeof text, "%.1f", std::round(seconds * 10.0) / 10.0);
    return text;
}

double ParseEnqPause(const std::string& text)
{
    bool ok = false;
    // Text that QString cannot read as a number gives the setting's default.
    double seconds = QString::fromStdString(text).toDouble(&ok);
    return ok ? seconds : FallbackReal(Setting("SPEnqPause"));
}

void FillDialParameters(OptionsValues& values)
{
    // The stored connection takes its parameters from the store, and any other connection from its
    // phone-book entry.
    if (values.dialUpConnection == GetDialUpConnection()) {
        LoadDialParametersFromStore(values);
        return;
    }
    PeerEntry entry;
    // If the entry cannot be read, the values shown so far stay.
    if (!ReadPeerEntry(values.dialUpConnection, entry))
        return;
    values.dialUpUser = entry.user;
    values.dialUpPassword = entry.password;
    values.dialUpPhone = entry.phone;
    // The phone-book entry fills only user, password and phone here, so the domain is emptied.
    values.dialUpDomain.clear();
}

bool AnyHostEnabled(const OptionsValues& values)
{
    return values.hostEnabled[0] || values.hostEnabled[1] || values.hostEnabled[2];
}

OptionsValues LoadOptionsValues(LoadPurpose purpose)
{
    OptionsValues values;
    values.dataSource = StoredDataSource();
    values.claimFileMask = GetClaimFileMask();
    values.claimFileRetries = Text(GetClaimFileRetries());
    values.claimFileRetryDelay = Text(GetClaimFileRetryDelay());
    values.trimAtNewline = GetClaimFileTrimAtNewline();
    values.responseFileExtension = GetResponseFileExtension();
    values.responseFileFolder = GetResponseFileFolder();
    values.archiveFolder = GetClaimFileArchiveFolder();
    values.archiveTimestamp = GetClaimFileArchiveTimestamp();
    values.debugFileName = GetDebugFileName();
    values.debugMessages = GetEnableDebugMessages();
    values.serialPortMessages = GetEnableSerialPortMessages();

    LoadHosts(values);
    values.connectViaTapi = GetConnectViaTapi();
    values.showTapiStatusPanel = GetShowTapiStatusPanel();
    LoadModem(values, purpose);
    values.tapiRetries = Text(GetTapiRetries());
    values.tapiRetryDelay = Text(GetTapiRetryDelay());
    values.tapiReplyTimeout = Text(GetTapiReplyTimeout());

    LoadSerialPort(values, purpose);
    try {
        values.pharmacyConfig = GetPharmacyConfig();
    } catch (const SettingsError& error) {
        LogMsg("Options Panel: %s", error.what());
        values.pharmacyConfig = 0;
    }
    values.phoneNumber = GetPhoneNumber();
    LoadDialUp(values, purpose);
    LoadSocketAndNetwork(values, purpose);
    values.netDebugFileName = GetNetworkDebugFileName();
    values.netDebugMessages = GetEnableNetworkDebugMessages();
    values.logKeepDays = Text(GetLogKeepDays());
    values.logClaimData = GetLogClaimData();
    values.journalEnabled = GetEnableJournal();
    values.journalFileName = GetJournalFileName();
    values.journalDays = Text(GetJournalDays());
    values.statusPort = Text(GetStatusPort());
    values.statusHost = GetStatusHostName();
    values.systemId = GetSystemID();
    return values;
}

void SaveOptionsValues(OptionsValues values)
{
    // When a host is enabled and the socket port is not the data source, the inbound format is
    // saved as kMxSockTwofishIndex, whatever was selected.
    if (values.dataSource != DataSourceChoice::SocketPort && AnyHostEnabled(values))
        values.inboundFormatIndex = kMxSockTwofishIndex;
    // These trims match the ones ClaimFiles writes back, so a save without a check stores the same
    // texts.
    if (values.dataSource == DataSourceChoice::ClaimFiles) {
        values.claimFileMask = TrimBlanks(values.claimFileMask);
        values.responseFileExtension = TrimBlanks(values.responseFileExtension);
        values.responseFileFolder = TrimBlanks(values.responseFileFolder);
        values.archiveFolder = TrimBlanks(values.archiveFolder);
    }
    // SaveClaimFilesAndLog must run first because it clears the data source type that the later
    // groups set.
    SaveClaimFilesAndLog(values);
    SaveHosts(values);
    SaveModem(values);
    SaveSerialPort(values);
    SaveDialUp(values);
    SaveNetworkAndSecurity(values);
    SaveSocketPort(values);
    SetNetworkDebugFileName(TrimBlanks(values.netDebugFileName));
    SetEnableNetworkDebugMessages(values.netDebugMessages);
    SetLogKeepDays(TypedDays(values.logKeepDays, Setting("LogKeepDays")));
    SetLogClaimData(values.logClaimData);
    SetEnableJournal(values.journalEnabled);
    SetJournalFileName(TrimBlanks(values.journalFileName));
    SetJournalDays(TypedDays(values.journalDays, Setting("JournalDays")));
    // Empty or out of range is off; an empty address the default one.
    const int statusPort = DecimalOrZero(TrimBlanks(values.statusPort));
    // "70000" and "-5" give 0; " 8080 " gives 8080.
    SetStatusPort(statusPort > 65535 ? 0 : std::max(0, statusPort));
    const std::string statusHost = TrimBlanks(values.statusHost);
    SetStatusHostName(statusHost.empty() ? FallbackText(Setting("StatusHostName")) : statusHost);
    // The system ID is always stored in upper case.
    SetSystemID(UpperCase(values.systemId));
}
