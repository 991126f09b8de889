/*
 * Works out where a configuration's claim journal lives and finds the damaged copies set aside
 * beside it. A file name in the settings wins; otherwise the file is "<configuration>.sqlite3" in
 * a service's state folder when there is one, else under the user's XDG state folder.
 */
#include "journal/journal_path.h"

#include "base/file_name_safe.h"
#include "base/service_folders.h"
#include "base/system_path.h"
#include "config/settings.h"
#include "config/settings_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

std::string StateFolder()
{
    // XDG_STATE_HOME counts only when it holds an absolute path; unset, empty or relative values
    // all fall back to ~/.local/state.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    return UserHomeFolder() + "/.local/state";
}

} // namespace

std::string DefaultJournalPath(const std::string& configName)
{
    // An empty configuration name becomes "Default"; any other name goes through FileNameSafe
    // before it is used as the file name.
    std::string name = configName.empty() ? "Default" : FileNameSafe(configName);
    if (std::optional<std::string> service = ServiceStateFolder())
        return *service + "/" + name + ".sqlite3";
    return StateFolder() + "/Tuq Network/journal/" + name + ".sqlite3";
}

std::string JournalPathFromSettings()
{
    std::string file = GetJournalFileName();
    if (file.empty())
        return DefaultJournalPath(GetConfigName());
    return ToSystemPath(file);
}

std::optional<std::string> ConfiguredJournalPath()
{
    if (!GetEnableJournal())
        return std::nullopt;
    return JournalPathFromSettings();
}

std::vector<std::string> SetAsideJournals(const std::string& path)
{
    std::filesystem::path journal(path);
    std::string prefix = journal.filename().string() + kSetAsideMark;
    std::vector<std::string> found;
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder yields an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        // A set-aside file's -wal and -shm companions share its prefix, so they are filtered out
        // here.
        bool companion = name.ends_with("-wal") || name.ends_with("-shm");
        if (name.starts_with(prefix) && !companion)
            found.push_back(entry.path().string());
    }
    // The time stamp in the names sorts them by age.
    std::sort(found.begin(), found.end());
    return found;
}
