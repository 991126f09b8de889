#include "journal/journal_path.h"

#include "base/system_path.h"
#include "config/settings.h"
#include "config/settings_file.h"

#include <cstdlib>

namespace {

// A configuration name may hold any character; keep it inside one file name.
std::string FileNameSafe(const std::string& name)
{
    std::string safe;
    for (char c : name) {
        if (c == '/')
            safe += "%2F";
        else if (c == '%')
            safe += "%25";
        else
            safe += c;
    }
    return safe;
}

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
