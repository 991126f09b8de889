#pragma once
#include "journal/claim_journal.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Reading a journal that a running Corvane may be writing: read-only, one
// query per listing.

// The rows received in [fromMs, toMs), oldest first. Nothing, with error
// set, when the file is missing or cannot be read; damaged, when given, says
// whether SQLite found the file damaged.
std::optional<std::vector<JournalRow>> ReadJournalRows(const std::string& path, int64_t fromMs, int64_t toMs,
                                                       std::string& error, bool* damaged = nullptr);

// The newest count rows, newest first.
std::optional<std::vector<JournalRow>> ReadNewestRows(const std::string& path, int count, std::string& error,
                                                      bool* damaged = nullptr);

struct DayCounts {
    int claims = 0;
    int paid = 0;        // answered, a transaction paid and none rejected
    int rejected = 0;    // answered, a transaction rejected
    int localReplies = 0;
};
DayCounts CountClaims(const std::vector<JournalRow>& rows);

// One claim a line, aligned for a terminal, with a heading line.
std::string JournalLines(const std::vector<JournalRow>& rows);

// The CSV listing with its header line.
std::string JournalCsv(const std::vector<JournalRow>& rows);

// One day's summary: claims by source, outcomes, statuses, local replies,
// the commonest reject codes, latency, route changes and the unknown claims.
std::string JournalReport(const std::vector<JournalRow>& rows, const std::string& day);

// "2026-12-09T14:03:07.123" in local time.
std::string LocalTimeText(int64_t ms);

// Claims received from fromMs until before toMs counted by outcome, and the
// latest claim of the whole journal: what --status and the metrics show.
struct JournalTally {
    std::map<std::string, int> byOutcome;
    std::optional<JournalRow> lastClaim;
};
std::optional<JournalTally> TallyJournal(const std::string& path, int64_t fromMs, int64_t toMs, std::string& error,
                                         bool* damaged = nullptr);

// The same for the process's own journal: the file's rows, and the rows it
// keeps in memory until the file takes them. Nothing, with error set, when
// the file cannot be read and no row is kept.
std::optional<JournalTally> TallyWithHeldRows(const ClaimJournal& journal, int64_t fromMs, int64_t toMs,
                                              std::string& error, bool* damaged = nullptr);
