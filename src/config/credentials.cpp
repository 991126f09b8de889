/*
 * Reads passwords from the credentials folder systemd names, falling back to the settings file. A
 * credential file that is present wins over the stored value, and one that exists but cannot be
 * opened or read throws CredentialError instead of falling back. HasCredential and PasswordGiven
 * only test whether the file exists, without reading it.
 */
#include "config/credentials.h"

#include "base/read_all.h"
#include "config/settings_access.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CredentialError::CredentialError(const std::string& path, const std::string& reason)
    : std::runtime_error("the credential '" + path + "' cannot be read (" + reason + ")"), path_(path),
      reason_(reason)
{
}

std::string CredentialsFolder()
{
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    return folder ? folder : "";
}

std::string CredentialPath(const std::string& name)
{
    return CredentialsFolder() + "/" + name;
}

std::optional<std::string> ReadCredential(const std::string& name)
{
    // Without a folder no path is built, so "/name" at the root is never tried.
    if (CredentialsFolder().empty())
        return std::nullopt;
    const std::string path = CredentialPath(name);
    // A pipe put there must not hold up the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw CredentialError(path, std::strerror(errno));
    std::string content;
    const bool read = ReadAll(fd, content);
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    ::close(fd);
    if (!read)
        throw CredentialError(path, std::strerror(error));
    // Only one newline goes: "secret\n\n" becomes "secret\n".
    if (!content.empty() && content.back() == '\n')
        content.pop_back();
    return content;
}

std::string StoredPassword(const SettingDefinition& setting)
{
    return ReadText(setting.section, std::string(setting.name), FallbackText(setting));
}

EffectivePassword PasswordInEffect(const SettingDefinition& setting)
{
    if (std::optional<std::string> credential = ReadCredential(std::string(setting.name)))
        return {*credential, PasswordOrigin::Credential};
    std::string stored = StoredPassword(setting);
    // An empty stored value counts as no password, leaving origin None and an empty value.
    if (stored.empty())
        return {};
    return {stored, PasswordOrigin::SettingsFile};
}

bool HasCredential(const SettingDefinition& setting)
{
    // Tests existence only, so an unreadable file still counts here even though a later
    // ReadCredential would throw on it.
    return !CredentialsFolder().empty() && ::access(CredentialPath(std::string(setting.name)).c_str(), F_OK) == 0;
}

bool PasswordGiven(const SettingDefinition& setting)
{
    return !StoredPassword(setting).empty() || HasCredential(setting);
}

std::string OriginText(const SettingDefinition& setting, PasswordOrigin origin)
{
    switch (origin) {
    case PasswordOrigin::SettingsFile:
        return "the settings file";
    case PasswordOrigin::Credential:
        return "the credential '" + CredentialPath(std::string(setting.name)) + "'";
    case PasswordOrigin::None:
        break;
    }
    return "none";
}
