/*
 * Runs the same claim load without and with a process-wide claim journal, and measures how large a
 * journal's files become. CompareJournalOnOff passes the caller's load to CompareOnOff as the off
 * run. The on run is a wrapper that opens a fresh journal, installs it for the process, runs the
 * same load and removes it again. MeasureJournalSize writes each claim through Begin, Answered,
 * Finish and Flush, then reads both file sizes while the journal is still open.
 */
#include "bench_journal.h"

#include "journal/claim_journal.h"
#include "sample_claim.h"
#include "switch_response.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

double FileMb(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw, so a missing file, such as a write-ahead file that
    // is already gone, counts as 0 MB.
    std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0.0 : bytes / (1024.0 * 1024.0);
}

}  // namespace

OnOffComparison CompareJournalOnOff(const std::string& folder, int pairs, const std::function<double()>& load)
{
    int pair = 0;
    return CompareOnOff(pairs, load, [&] {
        JournalOptions options;
        // pair counts only the on runs, so they use journal-0, journal-1 and so on, and each
        // starts from an empty journal.
        options.path = folder + "/journal-" + std::to_string(pair++) + ".sqlite3";
        options.pruneInBackground = true;  // as the program runs it
        auto journal = std::make_unique<ClaimJournal>(options);
        SetProcessJournal(journal.get());
        double rate = load();
        // The journal is detached here, before the unique_ptr destroys it at the end of the
        // lambda, so the process never points at a freed journal.
        SetProcessJournal(nullptr);
        return rate;
    });
}

JournalSize MeasureJournalSize(const std::string& folder, int claims)
{
    JournalOptions options;
    options.path = folder + "/journal-size.sqlite3";
    options.pruneInBackground = true;  // as the program runs it
    ClaimJournal journal(options);
    for (int i = 0; i < claims; ++i) {
        std::string claim = BuildSampleClaim(static_cast<unsigned>(i));
        std::string answer = BuildPaidResponse(claim, static_cast<unsigned>(i));
        int64_t id = journal.Begin("file", "claim.clm", claim.data(), claim.size());
        journal.Answered(id, answer.data(), answer.size());
        journal.Finish(id, "response file written");
        journal.Flush();
    }
    // Measured while the journal is open: closing the last connection
    // checkpoints and removes the write-ahead file.
    return {FileMb(options.path), FileMb(options.path + "-wal")};
}
