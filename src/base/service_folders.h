#pragma once
#include <optional>
#include <string>

// The folders systemd hands a service (StateDirectory=, LogsDirectory=,
// ConfigurationDirectory=, RuntimeDirectory=): the claim journal, the default
// logs, the settings file, the lock, the status socket and the dial-up
// option file go there. Without them each stays where a user's Corvane
// keeps it.

// Each is the folder systemd named, the first when it names several
// (separated by ':'); nothing when the variable is unset or empty.
std::optional<std::string> ServiceStateFolder();          // $STATE_DIRECTORY
std::optional<std::string> ServiceLogsFolder();           // $LOGS_DIRECTORY
std::optional<std::string> ServiceConfigurationFolder();  // $CONFIGURATION_DIRECTORY
std::optional<std::string> ServiceRuntimeFolder();        // $RUNTIME_DIRECTORY

// A runtime folder nobody else can list: the service's, else the user's
// ($XDG_RUNTIME_DIR); nothing when neither is set.
std::optional<std::string> PrivateRuntimeFolder();

// --system: sets this process's environment as systemd sets it for the
// system instance of the configuration (corvane@NAME.service), so that an
// administrator's commands read what that instance uses; CORVANE_SETTINGS
// goes. The folders lie under $CORVANE_SYSTEM_ROOT when it is set.
void UseSystemInstanceFolders(const std::string& configName);
