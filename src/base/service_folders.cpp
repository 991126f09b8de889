#include "base/service_folders.h"

#include "base/file_name_safe.h"

#include <cstdlib>

namespace {

std::optional<std::string> FirstFolderOf(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value)
        return std::nullopt;
    const std::string folders = value;
    std::string first = folders.substr(0, folders.find(':'));
    if (first.empty())
        return std::nullopt;
    return first;
}

// "/" unless $CORVANE_SYSTEM_ROOT names another root, where a copy of a
// system's folders lies (a container's, a backup's).
std::string SystemRoot()
{
    const char* root = std::getenv("CORVANE_SYSTEM_ROOT");
    std::string text = root ? root : "";
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::optional<std::string> ServiceStateFolder() { return FirstFolderOf("STATE_DIRECTORY"); }
std::optional<std::string> ServiceLogsFolder() { return FirstFolderOf("LOGS_DIRECTORY"); }
std::optional<std::string> ServiceConfigurationFolder() { return FirstFolderOf("CONFIGURATION_DIRECTORY"); }
std::optional<std::string> ServiceRuntimeFolder() { return FirstFolderOf("RUNTIME_DIRECTORY"); }

std::optional<std::string> PrivateRuntimeFolder()
{
    if (std::optional<std::string> service = ServiceRuntimeFolder())
        return service;
    const char* user = std::getenv("XDG_RUNTIME_DIR");
    if (user && *user)
        return std::string(user);
    return std::nullopt;
}

void UseSystemInstanceFolders(const std::string& configName)
{
    // The unit's StateDirectory=corvane/%i and its kind: the instance is the
    // configuration's name.
    const std::string instance = FileNameSafe(configName);
    const std::string root = SystemRoot();
    ::setenv("STATE_DIRECTORY", (root + "/var/lib/corvane/" + instance).c_str(), 1);
    ::setenv("LOGS_DIRECTORY", (root + "/var/log/corvane/" + instance).c_str(), 1);
    ::setenv("CONFIGURATION_DIRECTORY", (root + "/etc/corvane").c_str(), 1);
    ::setenv("RUNTIME_DIRECTORY", (root + "/run/corvane/" + instance).c_str(), 1);
    // The unit names no other settings file; an administrator's own would
    // hide the one the service reads.
    ::unsetenv("CORVANE_SETTINGS");
}
