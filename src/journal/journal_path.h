#pragma once
#include <optional>
#include <string>
#include <vector>

// Where the claim journal of a configuration lives.

// $XDG_STATE_HOME/Tuq Network/journal/<configuration or Default>.sqlite3,
// ~/.local/state when XDG_STATE_HOME is unset; a service's
// $STATE_DIRECTORY/<configuration or Default>.sqlite3.
std::string DefaultJournalPath(const std::string& configName);

// The journal file the settings name for the current configuration
// ("JournalFileName", else the default path); nothing when "EnableJournal"
// is off. Throws SettingsError when the settings cannot be read.
std::optional<std::string> ConfiguredJournalPath();

// The file named by the settings whether or not the journal is on, for the
// readers of a journal written earlier.
std::string JournalPathFromSettings();

// A damaged journal is kept beside it as "<path>.corrupt-<UTC time>".
inline constexpr const char* kSetAsideMark = ".corrupt-";

// The damaged files set aside from the journal at path, oldest first,
// without SQLite's companions (-wal, -shm).
std::vector<std::string> SetAsideJournals(const std::string& path);
