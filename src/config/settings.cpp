/*
 * Reads and stores each named setting through its table definition. The private helpers take the
 * definition's section and name, read with its fallback, and some getters then clamp the value to
 * a range. Fallbacks are the definition's fixed text or, when it has one, the result of its derive
 * function, and numeric fallbacks are parsed from that text. Several derive functions build
 * defaults from the host name, the claim folder, the service logs folder or the user's home. The
 * getter and setter pairs follow, grouped by section, each looking up its definition by name
 * through Setting.
 */
#include "config/settings.h"

#include "base/service_folders.h"
#include "config/host_identity.h"
#include "config/settings_access.h"
#include "config/settings_file.h"
#include "config/settings_table.h"

#include <QString>
#include <algorithm>
#include <charconv>

namespace {

// The stored key is the definition's name exactly as it stands.
std::string Key(const SettingDefinition& setting)
{
    return std::string(setting.name);
}

// Every read passes the definition's section and fallback, so no getter repeats either.
std::string Text(const SettingDefinition& setting)
{
    return ReadText(setting.section, Key(setting), FallbackText(setting));
}

int Number(const SettingDefinition& setting)
{
    return ReadInt(setting.section, Key(setting), FallbackNumber(setting));
}

// A flag's fallback is its numeric fallback taken as true when nonzero: fallback text "1" gives
// true, while "0" or a non-number gives false.
bool Flag(const SettingDefinition& setting)
{
    return ReadBool(setting.section, Key(setting), FallbackNumber(setting) != 0);
}

double Real(const SettingDefinition& setting)
{
    return ReadReal(setting.section, Key(setting), FallbackReal(setting));
}

// Both bounds are inclusive: with 0..65535, 65535 stays and 65536 gives the fallback.
int InRangeOr(int value, int low, int high, int fallback)
{
    return value < low || value > high ? fallback : value;
}

int Port(const SettingDefinition& setting)
{
    // A port outside 0..65535 reads as 0, not as the setting's own fallback.
    return InRangeOr(Number(setting), 0, 65535, 0);
}

int Timeout(const SettingDefinition& setting)
{
    int seconds = Number(setting);
    // Only negative seconds give way to the fallback; 0 passes through unchanged.
    return seconds < 0 ? FallbackNumber(setting) : seconds;
}

void StoreText(const SettingDefinition& setting, const std::string& value)
{
    WriteText(setting.section, Key(setting), value);
}

void StoreNumber(const SettingDefinition& setting, int value)
{
    WriteInt(setting.section, Key(setting), value);
}

void StoreFlag(const SettingDefinition& setting, bool value)
{
    WriteBool(setting.section, Key(setting), value);
}

void StoreReal(const SettingDefinition& setting, double value)
{
    WriteReal(setting.section, Key(setting), value);
}

std::string TuqDataFile(const std::string& fileName)
{
    // A file in the data folder under the user's home, used when no service folder applies.
    return UserHomeFolder() + "/TuqData/" + fileName;
}

// A service's logs go where systemd says.
std::string DefaultLogFile(const std::string& fileName)
{
    // With $LOGS_DIRECTORY "/var/log/a:/var/log/b", the file goes in /var/log/a, the first folder
    // named.
    if (std::optional<std::string> service = ServiceLogsFolder())
        return *service + "/" + fileName;
    return TuqDataFile(fileName);
}

bool IsAllDigits(const std::string& text)
{
    // An empty text counts as all digits, since all_of holds on an empty range.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string FallbackText(const SettingDefinition& setting)
{
    // A derive function, when set, wins over the fixed fallback text.
    return setting.deriveFallback ? setting.deriveFallback() : std::string(setting.fallback);
}

int FallbackNumber(const SettingDefinition& setting)
{
    std::string text = FallbackText(setting);
    int number = 0;
    // from_chars parses a leading number and leaves 0 when the text starts with none: "12s" gives
    // 12, while "", "x", " 5" and "+5" give 0.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

double FallbackReal(const SettingDefinition& setting)
{
    std::string text = FallbackText(setting);
    double number = 0;
    // The same rule for reals: "0.5" gives 0.5 and an empty text 0.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

std::string ClaimFileMaskDefault()
{
    // GetClaimDataDirectory is read only when the value is stored, so that setting's own fallback
    // never feeds this default.
    std::string folder = ValueExists(SettingsSection::Main, "ClaimDataDirectory") ? GetClaimDataDirectory() : "";
    if (folder.empty())
        return TuqDataFile("*.clm");
    char last = folder.back();
    if (last != '\\' && last != '/' && last != ':')
        folder += '/';
    return folder + "*.clm";
}

std::string InboundHostNameDefault()
{
    std::string host = LocalHostName().value_or("");
    // A host name made only of digits is replaced by the first local address, and "localhost" is
    // the last resort when that is empty too.
    if (host.empty() || IsAllDigits(host))
        host = FirstLocalAddress();
    return host.empty() ? "localhost" : host;
}

std::string SystemIDDefault()
{
    std::string host = LocalHostName().value_or("");
    // Trailing separators go first, so that "a/b/" yields "b" rather than an empty name.
    while (!host.empty() && (host.back() == '\\' || host.back() == '/'))
        host.pop_back();
    size_t delimiter = host.find_last_of("\\/");
    if (delimiter != std::string::npos)
        host.erase(0, delimiter + 1);
    // Keeps at most 8 characters, counted as QString's UTF-16 units, then upper-cases them:
    // "pharmacy-server" becomes "PHARMACY".
    return QString::fromStdString(host).left(8).toUpper().toStdString();
}

// Both logs go through DefaultLogFile, so under a service they land in its logs folder.
std::string DefaultDebugFileName() { return DefaultLogFile("TuqLog.txt"); }
std::string DefaultNetworkDebugFileName() { return DefaultLogFile("TuqNetLog.txt"); }

// The legacy serial flag counts until "PharmacyConfig" is stored.
std::string LegacyPharmacyConfig()
{
    // The legacy flag is read only when stored in the serial section, so its own fallback never
    // decides this.
    bool legacy = ValueExists(SettingsSection::InputSerialPort, "Is3PMXenixSystem") && GetIs3PMXenixSystem();
    return legacy ? "1" : "0";
}

// --- Main: claim files and responses ---

std::string GetDataSourceType() { return Text(Setting("DataSourceType")); }
// The File, SerialPort and SocketPort setters below store fixed names; clearing stores an empty
// text.
void SetDataSourceType(const std::string& value) { StoreText(Setting("DataSourceType"), value); }
void SetDataSourceFile() { SetDataSourceType("File"); }
void SetDataSourceSerialPort() { SetDataSourceType("SerialPort"); }
void SetDataSourceSocketPort() { SetDataSourceType("SocketPort"); }
void ClearDataSourceType() { SetDataSourceType(""); }
// The tests compare through SameName, not ==, so its rule for equal names applies.
bool IsDataSourceFile() { return SameName(GetDataSourceType(), "File"); }
bool IsDataSourceSerialPort() { return SameName(GetDataSourceType(), "SerialPort"); }
bool IsDataSourceSocketPort() { return SameName(GetDataSourceType(), "SocketPort"); }

std::string GetClaimFileMask() { return Text(Setting("ClaimFileMask")); }
void SetClaimFileMask(const std::string& value) { StoreText(Setting("ClaimFileMask"), value); }
std::string GetClaimDataDirectory() { return Text(Setting("ClaimDataDirectory")); }
std::string GetResponseFileExtension() { return Text(Setting("ResponseFileExtension")); }
void SetResponseFileExtension(const std::string& value) { StoreText(Setting("ResponseFileExtension"), value); }
std::string GetResponseFileFolder() { return Text(Setting("ResponseFileFolder")); }
void SetResponseFileFolder(const std::string& value) { StoreText(Setting("ResponseFileFolder"), value); }
std::string GetClaimFileArchiveFolder() { return Text(Setting("ClaimFileArchiveFolder")); }
void SetClaimFileArchiveFolder(const std::string& value) { StoreText(Setting("ClaimFileArchiveFolder"), value); }
bool GetClaimFileArchiveTimestamp() { return Flag(Setting("ClaimFileArchiveTimestamp")); }
void SetClaimFileArchiveTimestamp(bool value) { StoreFlag(Setting("ClaimFileArchiveTimestamp"), value); }
// Retry counts and delays here are returned as stored, negatives included; no range is applied.
int GetClaimFileRetries() { return Number(Setting("ClaimFileRetries")); }
void SetClaimFileRetries(int value) { StoreNumber(Setting("ClaimFileRetries"), value); }
int GetClaimFileRetryDelay() { return Number(Setting("ClaimFileRetryDelay")); }
void SetClaimFileRetryDelay(int value) { StoreNumber(Setting("ClaimFileRetryDelay"), value); }
bool GetClaimFileTrimAtNewline() { return Flag(Setting("ClaimFileTrimAtNewline")); }
void SetClaimFileTrimAtNewline(bool value) { StoreFlag(Setting("ClaimFileTrimAtNewline"), value); }

// --- Main: logging, identity, pharmacy system, window ---

bool GetEnableDebugMessages() { return Flag(Setting("EnableDebugMessages")); }
void SetEnableDebugMessages(bool value) { StoreFlag(Setting("EnableDebugMessages"), value); }
std::string GetDebugFileName() { return Text(Setting("DebugFileName")); }
void SetDebugFileName(const std::string& value) { StoreText(Setting("DebugFileName"), value); }
bool GetEnableSerialPortMessages() { return Flag(Setting("EnableSerialPortMessages")); }
void SetEnableSerialPortMessages(bool value) { StoreFlag(Setting("EnableSerialPortMessages"), value); }
bool GetEnableNetworkDebugMessages() { return Flag(Setting("EnableNetworkDebugMessages")); }
void SetEnableNetworkDebugMessages(bool value) { StoreFlag(Setting("EnableNetworkDebugMessages"), value); }
std::string GetNetworkDebugFileName() { return Text(Setting("NetworkDebugFileName")); }
void SetNetworkDebugFileName(const std::string& value) { StoreText(Setting("NetworkDebugFileName"), value); }
// A negative stored number of days reads as 0.
int GetLogKeepDays() { return std::max(0, Number(Setting("LogKeepDays"))); }
void SetLogKeepDays(int value) { StoreNumber(Setting("LogKeepDays"), value); }
// A value outside 0..2 reads as this setting's own fallback, unlike a port out of range, which
// reads as 0.
int GetLogClaimData() { return InRangeOr(Number(Setting("LogClaimData")), 0, 2, FallbackNumber(Setting("LogClaimData"))); }
void SetLogClaimData(int value) { StoreNumber(Setting("LogClaimData"), value); }
bool GetEnableJournal() { return Flag(Setting("EnableJournal")); }
void SetEnableJournal(bool value) { StoreFlag(Setting("EnableJournal"), value); }
std::string GetJournalFileName() { return Text(Setting("JournalFileName")); }
void SetJournalFileName(const std::string& value) { StoreText(Setting("JournalFileName"), value); }
// As with LogKeepDays, negative days read as 0.
int GetJournalDays() { return std::max(0, Number(Setting("JournalDays"))); }
void SetJournalDays(int value) { StoreNumber(Setting("JournalDays"), value); }
std::string GetSystemID() { return Text(Setting("SystemID")); }
void SetSystemID(const std::string& value) { StoreText(Setting("SystemID"), value); }

// A stored text that is no number reads as 0, not as the legacy flag.
int GetPharmacyConfig()
{
    // With nothing stored, the legacy serial flag decides: 1 when it is stored and true, otherwise
    // 0.
    if (!ValueExists(SettingsSection::Main, "PharmacyConfig"))
        return LegacyPharmacyConfig() == "1" ? 1 : 0;
    // Reads with 0 as fallback instead of the table's, and a stored number outside 0..7 also reads
    // as 0.
    return InRangeOr(ReadInt(SettingsSection::Main, "PharmacyConfig", 0), 0, 7, 0);
}
void SetPharmacyConfig(int value) { StoreNumber(Setting("PharmacyConfig"), value); }

std::string GetMainFormCaption() { return Text(Setting("MainFormCaption")); }
// Window positions are not clamped, so negative coordinates read as stored.
int GetLeft() { return Number(Setting("Left")); }
void SetLeft(int value) { StoreNumber(Setting("Left"), value); }
int GetTop() { return Number(Setting("Top")); }
void SetTop(int value) { StoreNumber(Setting("Top"), value); }
// Width and height bypass the table's fallback: the caller's designed size is used when nothing is
// stored.
int GetWidth(int designedWidth) { return ReadInt(SettingsSection::Main, "Width", designedWidth); }
void SetWidth(int value) { StoreNumber(Setting("Width"), value); }
int GetHeight(int designedHeight) { return ReadInt(SettingsSection::Main, "Height", designedHeight); }
void SetHeight(int value) { StoreNumber(Setting("Height"), value); }
bool GetVisible() { return Flag(Setting("Visible")); }
void SetVisible(bool value) { StoreFlag(Setting("Visible"), value); }

// --- Main: inbound socket and relay ---

std::string GetInboundHostName() { return Text(Setting("InboundHostName")); }
void SetInboundHostName(const std::string& value) { StoreText(Setting("InboundHostName"), value); }
// Ports go through Port, so a stored 70000 reads as 0.
int GetInboundPort() { return Port(Setting("InboundPort")); }
void SetInboundPort(int value) { StoreNumber(Setting("InboundPort"), value); }
// A format outside 0..3 reads as 2, a fixed value rather than the table's fallback.
int GetInboundSocketFormat() { return InRangeOr(Number(Setting("InboundSocketFormat")), 0, 3, 2); }
void SetInboundSocketFormat(int value) { StoreNumber(Setting("InboundSocketFormat"), value); }
std::string GetInboundAllowedClients() { return Text(Setting("InboundAllowedClients")); }
void SetInboundAllowedClients(const std::string& value) { StoreText(Setting("InboundAllowedClients"), value); }
// Timeouts go through Timeout: a negative stored value gives the table's fallback, 0 stays 0.
int GetInboundIdleTimeout() { return Timeout(Setting("InboundIdleTimeout")); }
void SetInboundIdleTimeout(int value) { StoreNumber(Setting("InboundIdleTimeout"), value); }
int GetStatusPort() { return Port(Setting("StatusPort")); }
void SetStatusPort(int value) { StoreNumber(Setting("StatusPort"), value); }
std::string GetStatusHostName() { return Text(Setting("StatusHostName")); }
void SetStatusHostName(const std::string& value) { StoreText(Setting("StatusHostName"), value); }

// --- Main: outbound network ---

bool GetEnableNetwork1() { return Flag(Setting("EnableNetwork1")); }
void SetEnableNetwork1(bool value) { StoreFlag(Setting("EnableNetwork1"), value); }
bool GetEnableNetwork2() { return Flag(Setting("EnableNetwork2")); }
void SetEnableNetwork2(bool value) { StoreFlag(Setting("EnableNetwork2"), value); }
bool GetEnableNetwork3() { return Flag(Setting("EnableNetwork3")); }
void SetEnableNetwork3(bool value) { StoreFlag(Setting("EnableNetwork3"), value); }
std::string GetOutboundHostName1() { return Text(Setting("OutboundHostName1")); }
void SetOutboundHostName1(const std::string& value) { StoreText(Setting("OutboundHostName1"), value); }
std::string GetOutboundHostName2() { return Text(Setting("OutboundHostName2")); }
void SetOutboundHostName2(const std::string& value) { StoreText(Setting("OutboundHostName2"), value); }
std::string GetOutboundHostName3() { return Text(Setting("OutboundHostName3")); }
void SetOutboundHostName3(const std::string& value) { StoreText(Setting("OutboundHostName3"), value); }
// Each outbound port is clamped like the inbound one: outside 0..65535 it reads as 0.
int GetOutboundPort1A() { return Port(Setting("OutboundPort1A")); }
void SetOutboundPort1A(int value) { StoreNumber(Setting("OutboundPort1A"), value); }
int GetOutboundPort1B() { return Port(Setting("OutboundPort1B")); }
void SetOutboundPort1B(int value) { StoreNumber(Setting("OutboundPort1B"), value); }
int GetOutboundPort2A() { return Port(Setting("OutboundPort2A")); }
void SetOutboundPort2A(int value) { StoreNumber(Setting("OutboundPort2A"), value); }
int GetOutboundPort2B() { return Port(Setting("OutboundPort2B")); }
void SetOutboundPort2B(int value) { StoreNumber(Setting("OutboundPort2B"), value); }
int GetOutboundPort3A() { return Port(Setting("OutboundPort3A")); }
void SetOutboundPort3A(int value) { StoreNumber(Setting("OutboundPort3A"), value); }
int GetOutboundPort3B() { return Port(Setting("OutboundPort3B")); }
void SetOutboundPort3B(int value) { StoreNumber(Setting("OutboundPort3B"), value); }
// Connect, write and overall timeouts share the negative-to-fallback rule of Timeout.
int GetOutboundConnectTimeout() { return Timeout(Setting("OutboundConnectTimeout")); }
void SetOutboundConnectTimeout(int value) { StoreNumber(Setting("OutboundConnectTimeout"), value); }
int GetOutboundWriteTimeout() { return Timeout(Setting("OutboundWriteTimeout")); }
void SetOutboundWriteTimeout(int value) { StoreNumber(Setting("OutboundWriteTimeout"), value); }
int GetOutboundOverallTimeout() { return Timeout(Setting("OutboundOverallTimeout")); }
void SetOutboundOverallTimeout(int value) { StoreNumber(Setting("OutboundOverallTimeout"), value); }
bool GetPersistentOutboundConnection() { return Flag(Setting("PersistentOutboundConnection")); }
void SetPersistentOutboundConnection(bool value) { StoreFlag(Setting("PersistentOutboundConnection"), value); }
bool GetEnableOutboundSSLCommunications() { return Flag(Setting("EnableOutboundSSLCommunications")); }
void SetEnableOutboundSSLCommunications(bool value) { StoreFlag(Setting("EnableOutboundSSLCommunications"), value); }
std::string GetSSLCertificateFileName() { return Text(Setting("SSLCertificateFileName")); }
void SetSSLCertificateFileName(const std::string& value) { StoreText(Setting("SSLCertificateFileName"), value); }
std::string GetSSLCAFileName() { return Text(Setting("SSLCAFileName")); }
void SetSSLCAFileName(const std::string& value) { StoreText(Setting("SSLCAFileName"), value); }
// Returns the settings file's value; no credential is consulted by this getter.
std::string GetSSLClientPassword() { return Text(Setting("SSLClientPassword")); }
void SetSSLClientPassword(const std::string& value) { StoreText(Setting("SSLClientPassword"), value); }
bool GetSSLVerifyHostName() { return Flag(Setting("SSLVerifyHostName")); }
void SetSSLVerifyHostName(bool value) { StoreFlag(Setting("SSLVerifyHostName"), value); }
bool GetEnableOutboundTwofishSecurity() { return Flag(Setting("EnableOutboundTwofishSecurity")); }
void SetEnableOutboundTwofishSecurity(bool value) { StoreFlag(Setting("EnableOutboundTwofishSecurity"), value); }

// --- Main: modem ---

bool GetConnectViaTapi() { return Flag(Setting("ConnectViaTapi")); }
void SetConnectViaTapi(bool value) { StoreFlag(Setting("ConnectViaTapi"), value); }
std::string GetTapiDeviceName() { return Text(Setting("TapiDeviceName")); }
void SetTapiDeviceName(const std::string& value) { StoreText(Setting("TapiDeviceName"), value); }
std::string GetPhoneNumber() { return Text(Setting("PhoneNumber")); }
void SetPhoneNumber(const std::string& value) { StoreText(Setting("PhoneNumber"), value); }
bool GetShowTapiStatusPanel() { return Flag(Setting("ShowTapiStatusPanel")); }
void SetShowTapiStatusPanel(bool value) { StoreFlag(Setting("ShowTapiStatusPanel"), value); }
// Modem retries, delay and reply timeout are returned unclamped, as stored.
int GetTapiRetries() { return Number(Setting("TapiRetries")); }
void SetTapiRetries(int value) { StoreNumber(Setting("TapiRetries"), value); }
int GetTapiRetryDelay() { return Number(Setting("TapiRetryDelay")); }
void SetTapiRetryDelay(int value) { StoreNumber(Setting("TapiRetryDelay"), value); }
int GetTapiReplyTimeout() { return Number(Setting("TapiReplyTimeout")); }
void SetTapiReplyTimeout(int value) { StoreNumber(Setting("TapiReplyTimeout"), value); }

TapiConfigBlock ReadTapiConfig()
{
    TapiConfigBlock block;
    // Without a stored value the block is returned as default-constructed.
    std::optional<std::vector<uint8_t>> bytes = ReadBinary(SettingsSection::Main, "TapiConfig");
    if (bytes) {
        // size records how many bytes were stored, so WriteTapiConfig writes back the same count.
        block.size = static_cast<uint32_t>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), block.data.begin());
    }
    return block;
}

void WriteTapiConfig(const TapiConfigBlock& block)
{
    // The size is checked against the buffer's own capacity before any bytes are taken from it.
    if (block.size > block.data.size())
        throw SettingsError("Failed to set data for 'TapiConfig' (more than 1024 bytes)");
    // Only the first size bytes go to the store, not the whole buffer.
    WriteBinary(SettingsSection::Main, "TapiConfig",
                std::vector<uint8_t>(block.data.begin(), block.data.begin() + block.size));
}

// After the value is removed, ReadTapiConfig returns the default-constructed block.
void DeleteTapiConfig() { DeleteValue(SettingsSection::Main, "TapiConfig"); }

// --- InputSerialPort ---

int GetComNumber() { return Number(Setting("ComNumber")); }
void SetComNumber(int value) { StoreNumber(Setting("ComNumber"), value); }
int GetBaud() { return Number(Setting("Baud")); }
void SetBaud(int value) { StoreNumber(Setting("Baud"), value); }
int GetDataBits() { return Number(Setting("DataBits")); }
void SetDataBits(int value) { StoreNumber(Setting("DataBits"), value); }
int GetStopBits() { return Number(Setting("StopBits")); }
void SetStopBits(int value) { StoreNumber(Setting("StopBits"), value); }
int GetParity() { return Number(Setting("Parity")); }
void SetParity(int value) { StoreNumber(Setting("Parity"), value); }
bool GetDtrDsr() { return Flag(Setting("DtrDsr")); }
void SetDtrDsr(bool value) { StoreFlag(Setting("DtrDsr"), value); }
bool GetRtsCts() { return Flag(Setting("RtsCts")); }
void SetRtsCts(bool value) { StoreFlag(Setting("RtsCts"), value); }
bool GetSoftwareTransmit() { return Flag(Setting("SoftwareTransmit")); }
void SetSoftwareTransmit(bool value) { StoreFlag(Setting("SoftwareTransmit"), value); }
bool GetSoftwareReceive() { return Flag(Setting("SoftwareReceive")); }
void SetSoftwareReceive(bool value) { StoreFlag(Setting("SoftwareReceive"), value); }
int GetXOnChar() { return Number(Setting("XOnChar")); }
void SetXOnChar(int value) { StoreNumber(Setting("XOnChar"), value); }
int GetXOffChar() { return Number(Setting("XOffChar")); }
void SetXOffChar(int value) { StoreNumber(Setting("XOffChar"), value); }
bool GetVisa2() { return Flag(Setting("Visa2")); }
void SetVisa2(bool value) { StoreFlag(Setting("Visa2"), value); }
bool GetLrc() { return Flag(Setting("Lrc")); }
void SetLrc(bool value) { StoreFlag(Setting("Lrc"), value); }
bool GetEnqHalfSecDelay() { return Flag(Setting("EnqHalfSecDelay")); }
void SetEnqHalfSecDelay(bool value) { StoreFlag(Setting("EnqHalfSecDelay"), value); }
// Read as a real number, with the table's fallback parsed by FallbackReal.
double GetSPEnqPause() { return Real(Setting("SPEnqPause")); }
void SetSPEnqPause(double value) { StoreReal(Setting("SPEnqPause"), value); }
int GetSPClientRetries() { return Number(Setting("SPClientRetries")); }
void SetSPClientRetries(int value) { StoreNumber(Setting("SPClientRetries"), value); }
bool GetClosePortOnHangup() { return Flag(Setting("ClosePortOnHangup")); }
void SetClosePortOnHangup(bool value) { StoreFlag(Setting("ClosePortOnHangup"), value); }
// Feeds LegacyPharmacyConfig, which reads it only when the value is stored.
bool GetIs3PMXenixSystem() { return Flag(Setting("Is3PMXenixSystem")); }

// --- Network ---

int GetNetConnectType()
{
    int type = Number(Setting("NetConnectType"));
    // Only 1 and 2 are kept; any other stored number, negatives included, reads as 0.
    return type == 1 || type == 2 ? type : 0;
}
void SetNetConnectType(int value) { StoreNumber(Setting("NetConnectType"), value); }
std::string GetDialUpConnection() { return Text(Setting("DialUpConnection")); }
void SetDialUpConnection(const std::string& value) { StoreText(Setting("DialUpConnection"), value); }
bool GetConnectOnStartup() { return Flag(Setting("ConnectOnStartup")); }
void SetConnectOnStartup(bool value) { StoreFlag(Setting("ConnectOnStartup"), value); }
std::string GetDialUpUser() { return Text(Setting("DialUpUser")); }
void SetDialUpUser(const std::string& value) { StoreText(Setting("DialUpUser"), value); }
std::string GetDialUpPwd() { return Text(Setting("DialUpPwd")); }
void SetDialUpPwd(const std::string& value) { StoreText(Setting("DialUpPwd"), value); }
std::string GetDialUpDomain() { return Text(Setting("DialUpDomain")); }
void SetDialUpDomain(const std::string& value) { StoreText(Setting("DialUpDomain"), value); }
std::string GetDialUpPhone() { return Text(Setting("DialUpPhone")); }
void SetDialUpPhone(const std::string& value) { StoreText(Setting("DialUpPhone"), value); }
