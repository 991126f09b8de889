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

} // namespace

std::optional<std::string> ServiceStateFolder() { return FirstFolderOf("STATE_DIRECTORY"); }
std::optional<std::string> ServiceLogsFolder() { return FirstFolderOf("LOGS_DIRECTORY"); }
std::optional<std::string> ServiceConfigurationFolder() { return FirstFolderOf("CONFIGURATION_DIRECTORY"); }
std::optional<std::string> ServiceRuntimeFolder() { return FirstFolderOf("RUNTIME_DIRECTORY"); }

void UseSystemInstanceFolders(const std::string& configName)
{
    // The unit's StateDirectory=corvane/%i and its kind: the instance is the
    // configuration's name.
    const std::string instance = FileNameSafe(configName);
    ::setenv("STATE_DIRECTORY", ("/var/lib/corvane/" + instance).c_str(), 1);
    ::setenv("LOGS_DIRECTORY", ("/var/log/corvane/" + instance).c_str(), 1);
    ::setenv("CONFIGURATION_DIRECTORY", "/etc/corvane", 1);
    ::setenv("RUNTIME_DIRECTORY", ("/run/corvane/" + instance).c_str(), 1);
    // The unit names no other settings file; an administrator's own would
    // hide the one the service reads.
    ::unsetenv("CORVANE_SETTINGS");
}
