/*
 * Builds a REGEDIT4-style text of the settings in effect for the active configuration.
 * SettingsInEffect reads the parsed file, then lists each of the three sections in turn: first the
 * stored values, then defaults for values absent from the file, then stored values the table does
 * not define. The Ports keys come last. The settings table decides the order and the defaults.
 * Secret values are replaced by a note and by a line saying where the password in use comes from.
 */
#include "config/settings_listing.h"

#include "config/credentials.h"
#include "config/settings_access.h"
#include "config/settings_file.h"
#include "config/settings_table.h"

#include <vector>

namespace {

// Collects the values under keyPath in document order, with SameName deciding which key paths
// match; an absent key yields an empty vector.
std::vector<RegValue> ValuesOfKey(const RegDocument& document, const std::string& keyPath)
{
    std::vector<RegValue> values;
    document.ForEachValue([&](const std::string& path, const RegValue& value) {
        if (SameName(path, keyPath))
            values.push_back(value);
    });
    return values;
}

// Walks the whole table, and it runs once for each stored value, so the work grows with the
// table's size times the number of stored values.
bool IsKnown(SettingsSection section, const std::string& name)
{
    for (const SettingDefinition& setting : kSettingsTable)
        if (setting.section == section && SameName(std::string(setting.name), name))
            return true;
    return false;
}

RegValue DefaultValue(const SettingDefinition& setting)
{
    RegValue value;
    value.name = std::string(setting.name);
    switch (setting.type) {
    case SettingType::Number:
        value.kind = RegValueKind::Dword;
        value.dword = static_cast<uint32_t>(FallbackNumber(setting));
        break;
    case SettingType::Real:
        value.kind = RegValueKind::Binary;
        value.bytes = RealBytes(FallbackReal(setting));
        break;
    default:
        value.kind = RegValueKind::Text;
        value.text = FallbackText(setting);
    }
    return value;
}

std::string Quoted(std::string_view name)
{
    return "\"" + std::string(name) + "\"";
}

// A secret is hidden whenever it holds anything: a dword, binary bytes or non-empty text. Only an
// empty text value is printed as it stands.
std::string StoredLine(const SettingDefinition& setting, const RegValue& value)
{
    if (setting.secret && !(value.kind == RegValueKind::Text && value.text.empty()))
        return "; " + Quoted(setting.name) + " is set (not shown)\n";
    return FormatRegEntry(value) + "\n";
}

std::string DefaultLine(const SettingDefinition& setting)
{
    if (setting.noFallback)
        return "; " + Quoted(setting.name) + " is not set: " + std::string(setting.fallbackNote) + "\n";
    return FormatRegEntry(DefaultValue(setting)) + "\n";
}

// Where the password in use comes from; never the password.
std::string OriginLine(const SettingDefinition& setting)
{
    std::string origin;
    // A credential that cannot be read becomes part of the line instead of stopping the whole
    // listing.
    try {
        origin = OriginText(setting, PasswordInEffect(setting).origin);
    } catch (const CredentialError& error) {
        origin = "the credential '" + error.path() + "', which cannot be read (" + error.reason() + ")";
    }
    return "; " + Quoted(setting.name) + " source: " + origin + "\n";
}

std::string SectionText(const RegDocument& document, SettingsSection section)
{
    const std::string keyPath = SectionKeyPath(section);
    std::string stored;
    std::string defaults;
    for (const SettingDefinition& setting : kSettingsTable) {
        if (setting.section != section)
            continue;
        const RegValue* value = document.FindValue(keyPath, std::string(setting.name));
        // The line goes into stored or defaults depending on whether the file has the value, and a
        // secret's origin line follows it in that same group.
        std::string& lines = value ? stored : defaults;
        lines += value ? StoredLine(setting, *value) : DefaultLine(setting);
        if (setting.secret)
            lines += OriginLine(setting);
    }
    std::string unknown;
    for (const RegValue& value : ValuesOfKey(document, keyPath))
        if (!IsKnown(section, value.name))
            unknown += "; " + FormatRegEntry(value) + "\n";
    std::string text = "[" + keyPath + "]\n" + stored;
    if (!defaults.empty())
        text += "; Defaults, not in the file:\n" + defaults;
    if (!unknown.empty())
        text += "; In the file but not settings of Corvane (ignored):\n" + unknown;
    return text + "\n";
}

// The devices of COM<n>, from the configuration's Ports key and the shared one.
std::string PortsText(const RegDocument& document)
{
    std::string text;
    std::vector<std::string> keys = {MainKeyPath() + "\\Ports"};
    // Adds the shared key only when it is a different path, so the same ports are not listed
    // twice.
    if (MainKeyPath() != BaseKeyPath())
        keys.push_back(BaseKeyPath() + "\\Ports");
    for (const std::string& keyPath : keys) {
        std::vector<RegValue> values = ValuesOfKey(document, keyPath);
        if (values.empty())
            continue;
        text += "[" + keyPath + "]\n";
        for (const RegValue& value : values)
            text += FormatRegEntry(value) + "\n";
        text += "\n";
    }
    return text;
}

std::string Label()
{
    std::string name = GetConfigName();
    return name.empty() ? "the default configuration" : "the configuration '" + name + "'";
}

}  // namespace

std::string SettingsInEffect()
{
    const std::string path = SettingsFilePath();
    // A missing file gives an empty document, and every setting is then listed under the defaults.
    std::shared_ptr<const RegDocument> document = ReadSettingsFile(path);
    std::string text = "REGEDIT4\n\n; The settings in effect for " + Label() + ", from " + path +
                       ".\n; Passwords are not shown; dword: values are hexadecimal (dword:0000000f is 15).\n\n";
    for (SettingsSection section :
         {SettingsSection::Main, SettingsSection::InputSerialPort, SettingsSection::Network})
        text += SectionText(*document, section);
    return text + PortsText(*document);
}
