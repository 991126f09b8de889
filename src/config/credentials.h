#pragma once
#include "config/settings_table.h"

#include <optional>
#include <stdexcept>
#include <string>

// Passwords that systemd hands over as credentials (LoadCredential=): a
// file named after the password setting in $CREDENTIALS_DIRECTORY is used
// instead of the setting, so that the settings file need not hold the
// secret. The password settings are the table's secret ones.

// A credential that is there but cannot be read. The administrator meant
// the credential, so there is no falling back to the settings file; the
// message names the file and the reason, never a password.
class CredentialError : public std::runtime_error {
public:
    CredentialError(const std::string& path, const std::string& reason);
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// The folder systemd named in $CREDENTIALS_DIRECTORY, or empty.
std::string CredentialsFolder();

// Where the credential of that name would be.
std::string CredentialPath(const std::string& name);

// The credential of that name, its content with one trailing newline
// dropped; nothing when no folder is set or it holds no such file.
std::optional<std::string> ReadCredential(const std::string& name);

enum class PasswordOrigin { SettingsFile, Credential, None };

struct EffectivePassword {
    std::string value;
    PasswordOrigin origin = PasswordOrigin::None;
};

// The settings file's value of a password setting.
std::string StoredPassword(const SettingDefinition& setting);

// The password a password setting stands for: its credential, else the
// settings file's value.
EffectivePassword PasswordInEffect(const SettingDefinition& setting);

// Whether the credentials folder holds a file of the setting's name,
// readable or not.
bool HasCredential(const SettingDefinition& setting);

// Whether a password is given, without reading a credential: the settings
// file holds one, or the credentials folder a file of its name.
bool PasswordGiven(const SettingDefinition& setting);

// Where a password came from, for --check-config and --print-settings:
// "the settings file", "the credential <path>" or "none".
std::string OriginText(const SettingDefinition& setting, PasswordOrigin origin);
