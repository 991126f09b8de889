#pragma once
#include <optional>
#include <string>

// Where the claim journal of a configuration lives.

// $XDG_STATE_HOME/Tuq Network/journal/<configuration or Default>.sqlite3,
// ~/.local/state when XDG_STATE_HOME is unset.
std::string DefaultJournalPath(const std::string& configName);

// The journal file the settings name for the current configuration
// ("JournalFileName", else the default path); nothing when "EnableJournal"
// is off. Throws SettingsError when the settings cannot be read.
std::optional<std::string> ConfiguredJournalPath();

// The file named by the settings whether or not the journal is on, for the
// readers of a journal written earlier.
std::string JournalPathFromSettings();
