#include "journal/journal_path.h"

#include "base/file_name_safe.h"
#include "base/system_path.h"
#include "config/settings.h"
#include "config/settings_file.h"

#include <cstdlib>

namespace {

std::string StateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    return UserHomeFolder() + "/.local/state";
}

} // namespace

std::string DefaultJournalPath(const std::string& configName)
{
    std::string name = configName.empty() ? "Default" : FileNameSafe(configName);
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
