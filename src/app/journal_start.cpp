/*
 * Builds the claim journal from the settings, both at start-up and after a reload. Claims that an
 * earlier run left pending become a listing for the general log and, when asked for, for standard
 * error. Before StartClaimJournal has produced a journal, ReloadClaimJournal starts one; after
 * that, it reconfigures the journal in place.
 */
#include "app/journal_start.h"

#include "base/general_log.h"
#include "base/journal_stream.h"
#include "base/service_folders.h"
#include "config/settings.h"
#include "journal/journal_path.h"
#include "journal/journal_reader.h"

#include <sstream>

std::string LeftPendingText(const std::vector<JournalRow>& rows)
{
    if (rows.empty())
        return {};
    // Example row: the time text, two spaces, the source, two spaces, the detail, then "  Rx -"
    // when the row has no Rx value.
    std::string text = "Corvane stopped while these claims were at the switch; check them in the pharmacy system:\n";
    for (const JournalRow& row : rows)
        text += "  " + LocalTimeText(row.receivedMs) + "  " + row.source + "  " + row.detail + "  Rx "
                + (row.rx.empty() ? "-" : row.rx) + "\n";
    return text;
}

std::unique_ptr<ClaimJournal> StartClaimJournal(bool toStandardError)
{
    std::optional<std::string> path;
    int days = 400;
    try {
        path = ConfiguredJournalPath();
        days = GetJournalDays();
    } catch (const SettingsError& error) {
        LogMsg("Claim journal: the settings cannot be read: %s", error.what());
        return nullptr;
    }
    // A missing path means the journal is off. A settings error also gives null, so the caller
    // cannot tell the two apart.
    if (!path)
        return nullptr;
    JournalOptions options;
    options.path = *path;
    options.days = days;
    options.pruneInBackground = true;
    // Group read access depends only on whether a service state folder exists.
    options.groupMayRead = ServiceStateFolder().has_value();
    auto journal = std::make_unique<ClaimJournal>(options);
    std::string listing = LeftPendingText(journal->ResolveLeftPending());
    std::istringstream lines(listing);
    bool first = true;
    // Every line goes to the general log. On standard error, only the heading line gets the
    // "corvane: " prefix, because first turns false after the first pass.
    for (std::string line; std::getline(lines, line); first = false) {
        LogMsg("%s", line.c_str());
        if (toStandardError)
            WriteStandardErrorLine(LinePriority::Warning, (first ? "corvane: " : "") + line);
    }
    // The process keeps only the raw pointer, while the returned unique_ptr keeps ownership.
    SetProcessJournal(journal.get());
    return journal;
}

void ReloadClaimJournal(std::unique_ptr<ClaimJournal>& journal)
{
    if (!journal) {
        journal = StartClaimJournal(false);
        return;
    }
    try {
        std::optional<std::string> path = ConfiguredJournalPath();
        // A missing path is passed as false with an empty string, which switches the journal off
        // without destroying it. A settings error leaves the journal as it was.
        journal->Reconfigure(path.has_value(), path.value_or(std::string()), GetJournalDays());
    } catch (const SettingsError& error) {
        LogMsg("Claim journal: the settings cannot be read: %s", error.what());
    }
}
