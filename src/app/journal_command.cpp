/*
 * Runs the command-line journal commands: a report of one day, or a listing of the claims between
 * two moments, as plain lines or CSV. ParseWhen turns YYYY-MM-DD or YYYY-MM-DDTHH:MM into local
 * milliseconds since the epoch through LocalMs. NextDayStart finds the next local midnight. Rows
 * reads the journal that the settings name, and says on err which files it read or why none could
 * be read. The exit code is 0 when done, 1 when no journal can be read, and 2 for a day or time
 * that does not parse.
 */
#include "app/journal_command.h"

#include "config/settings.h"
#include "journal/claim_journal.h"
#include "journal/journal_path.h"
#include "journal/journal_reader.h"

#include <ctime>
#include <regex>

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

// tm_isdst of -1 lets mktime decide whether daylight saving applies at that moment.
std::optional<int64_t> LocalMs(int year, int month, int day, int hour, int minute)
{
    tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    time_t seconds = std::mktime(&local);
    // mktime moves a day or time that does not exist; such a WHEN is refused.
    if (seconds == -1 || local.tm_mday != day || local.tm_mon != month - 1 || local.tm_min != minute)
        return std::nullopt;
    return static_cast<int64_t>(seconds) * 1000;
}

std::string Today()
{
    time_t now = std::time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

int64_t NextDayStart(int64_t dayStartMs)
{
    // Twenty-six hours reach the next day whatever the clock change; then
    // back to its midnight.
    time_t seconds = static_cast<time_t>((dayStartMs + kDayMs + 2 * 3600 * 1000) / 1000);
    tm local {};
    localtime_r(&seconds, &local);
    // If that midnight does not exist in local time, the day's start plus 24 hours is used.
    return LocalMs(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0).value_or(dayStartMs + kDayMs);
}

// Which file is read, and the damaged files set aside from it, whose claims
// the listing lacks.
void TellFilesRead(const std::string& path, std::FILE* err)
{
    std::fprintf(err, "corvane: reading the claim journal '%s'\n", path.c_str());
    for (const std::string& aside : SetAsideJournals(path))
        std::fprintf(err, "corvane: a damaged claim journal was set aside as '%s'; its claims are not read here\n",
                     aside.c_str());
}

// Gives nullopt when the path cannot be found or the journal cannot be read. An exception in
// either step becomes the error text, printed with the configuration's name, or Default when it
// has none.
std::optional<std::vector<JournalRow>> Rows(int64_t from, int64_t to, std::FILE* err)
{
    std::string error;
    std::optional<std::vector<JournalRow>> rows;
    try {
        std::string path = JournalPathFromSettings();
        TellFilesRead(path, err);
        rows = ReadJournalRows(path, from, to, error);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (!rows) {
        std::string name = GetConfigName().empty() ? "Default" : GetConfigName();
        std::fprintf(err, "corvane: no claim journal can be read for the configuration '%s': %s\n", name.c_str(),
                     error.c_str());
    }
    return rows;
}

int RunReport(const CommandLine& commandLine, std::FILE* out, std::FILE* err)
{
    // Without a day the report covers today, from its midnight up to the next one.
    std::string day = commandLine.reportDay.value_or(Today());
    std::optional<int64_t> from = ParseWhen(day, false);
    if (!from) {
        std::fprintf(err, "corvane: --report takes a day as YYYY-MM-DD, not '%s'\n", day.c_str());
        return 2;
    }
    std::optional<std::vector<JournalRow>> rows = Rows(*from, NextDayStart(*from), err);
    if (!rows)
        return 1;
    std::fputs(JournalReport(*rows, day).c_str(), out);
    return 0;
}

int RunListing(const CommandLine& commandLine, std::FILE* out, std::FILE* err)
{
    // Without --since the listing starts at today's midnight; without --until it has no end
    // (INT64_MAX).
    std::optional<int64_t> from = ParseWhen(commandLine.since.value_or(Today()), false);
    if (!from) {
        std::fprintf(err, "corvane: --since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM, not '%s'\n",
                     commandLine.since->c_str());
        return 2;
    }
    // A bare day given to --until counts to that day's end, so the same day given to both options
    // lists the whole day.
    std::optional<int64_t> to = commandLine.until ? ParseWhen(*commandLine.until, true) : INT64_MAX;
    if (!to) {
        std::fprintf(err, "corvane: --until takes YYYY-MM-DD or YYYY-MM-DDTHH:MM, not '%s'\n",
                     commandLine.until->c_str());
        return 2;
    }
    std::optional<std::vector<JournalRow>> rows = Rows(*from, *to, err);
    if (!rows)
        return 1;
    std::fputs((commandLine.csv ? JournalCsv(*rows) : JournalLines(*rows)).c_str(), out);
    return 0;
}

} // namespace

// Gives nullopt for anything other than the whole pattern, an hour above 23, a minute above 59, or
// a local time that does not exist. With endOfDay, a bare day means the next day's midnight; a
// time is taken as it is.
std::optional<int64_t> ParseWhen(const std::string& when, bool endOfDay)
{
    static const std::regex pattern("([0-9]{4})-([0-9]{2})-([0-9]{2})(T([0-9]{2}):([0-9]{2}))?");
    std::smatch parts;
    if (!std::regex_match(when, parts, pattern))
        return std::nullopt;
    int year = std::stoi(parts[1]);
    int month = std::stoi(parts[2]);
    int day = std::stoi(parts[3]);
    if (parts[4].matched) {
        int hour = std::stoi(parts[5]);
        int minute = std::stoi(parts[6]);
        if (hour > 23 || minute > 59)
            return std::nullopt;
        return LocalMs(year, month, day, hour, minute);
    }
    std::optional<int64_t> start = LocalMs(year, month, day, 0, 0);
    if (start && endOfDay)
        return NextDayStart(*start);
    return start;
}

int RunJournalCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err)
{
    if (commandLine.report)
        return RunReport(commandLine, out, err);
    return RunListing(commandLine, out, err);
}
