/*
 * Reads a claim journal read-only and turns its rows into a padded table, CSV, or a day's summary,
 * and tallies outcomes with the running journal's in-memory rows merged in. OpenForReading checks
 * that the path is a regular file and opens it read-only. SelectRows and TallyJournal then prepare
 * their statements with a two-second busy timeout, step them, close everything, and report through
 * the optional damaged flag whether a failure was a damage code. Cells gives one cell per heading
 * in kHeadings order, and both JournalLines and JournalCsv depend on the two staying the same
 * length and order.
 */
#include "journal/journal_reader.h"

#include "journal/journal_rows.h"

#include "base/time_text.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace {

// The "status" column shows the per-transaction statuses (112-AN), not the header status;
// latency_ms is left empty while latencyMs is -1.
const char* const kHeadings[] = {"received", "source", "detail", "bin", "version", "transaction", "provider", "rx",
                                 "route", "outcome", "status", "reject_codes", "reply", "latency_ms"};

std::vector<std::string> Cells(const JournalRow& row)
{
    return {LocalTimeText(row.receivedMs), row.source, row.detail, row.bin, row.version, row.transactionCode,
            row.provider, row.rx, row.route, row.outcome, row.statuses, row.rejectCodes, row.reply,
            row.latencyMs >= 0 ? std::to_string(row.latencyMs) : ""};
}

std::string CsvField(const std::string& text)
{
    // Quotes a field only when it holds a comma, quote, CR or LF, and doubles each inner quote:
    // a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    // Empty pieces are dropped: "P//R" gives {"P","R"}, and "" or "/" gives an empty list, so
    // blank status or reject-code texts count nothing.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "name count, name count", most frequent first, at most limit of them.
std::string Counted(const std::map<std::string, int>& counts, size_t limit = 0)
{
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    // The sort is stable and the map is ordered by name, so equal counts keep alphabetical order;
    // a limit of 0 keeps every entry.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (limit && sorted.size() > limit)
        sorted.resize(limit);
    if (sorted.empty())
        return "none";
    std::string text;
    for (const auto& [name, count] : sorted)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text;
}

// The nearest-rank percentile of sorted values.
int64_t Percentile(const std::vector<int64_t>& sorted, int percent)
{
    // Nearest rank is ceil(n*percent/100): with 20 values, p95 gives (1900+99)/100 = 19, the 19th
    // smallest. The caller must pass a non-empty vector; the max with 1 makes a 0 percent rank
    // pick the smallest value.
    size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
    return sorted[std::max<size_t>(rank, 1) - 1];
}

std::string RouteHost(const std::string& route)
{
    // The host is everything before the last colon, so "host:443 TLS" gives "host"; "modem" and
    // "none" have no colon, give empty, and are skipped by HostChanges.
    size_t colon = route.rfind(':');
    return colon == std::string::npos ? std::string() : route.substr(0, colon);
}

int HostChanges(const std::vector<JournalRow>& rows)
{
    int changes = 0;
    std::string last;
    for (const JournalRow& row : rows) {
        std::string host = RouteHost(row.route);
        if (host.empty())
            continue;
        // Counts switches between successive hosts in row order and ignores hostless rows in
        // between: a, modem, a, b, a gives 2.
        if (!last.empty() && host != last)
            ++changes;
        last = host;
    }
    return changes;
}

std::string LatencyLine(const std::vector<JournalRow>& rows)
{
    std::vector<int64_t> latencies;
    for (const JournalRow& row : rows)
        if (row.latencyMs >= 0)
            latencies.push_back(row.latencyMs);
    if (latencies.empty())
        return "Latency: none handed over\n";
    std::sort(latencies.begin(), latencies.end());
    return "Latency: p50 " + std::to_string(Percentile(latencies, 50)) + " ms, p95 "
           + std::to_string(Percentile(latencies, 95)) + " ms, max " + std::to_string(latencies.back()) + " ms\n";
}

} // namespace

std::string LocalTimeText(int64_t ms)
{
    char millis[8];
    // TimeText is given a format with whole seconds only, so the milliseconds are added here as
    // three digits, such as ".042".
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms % 1000));
    return TimeText(ms, "%Y-%m-%dT%H:%M:%S", TimeZone::Local) + millis;
}

namespace {

// The journal opened read-only, so that a running Corvane goes on writing
// it; nothing, with the reason in error, when there is none or it cannot be
// opened.
sqlite3* OpenForReading(const std::string& path, std::string& error)
{
    struct stat info {};
    // A missing path, or one that is not a regular file such as a folder, is reported as no
    // journal before SQLite is reached.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "there is no claim journal '" + path + "'";
        return nullptr;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        return db;
    // SQLite may return a handle even when the open fails; its message is preferred, else the text
    // for the code, and the handle is closed either way.
    error = "cannot read the claim journal '" + path + "': " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
}

// Tells the caller, when it asks, whether a failed read found the file damaged.
void NoteDamage(int rc, bool* damaged)
{
    // Written only when the caller passed a pointer, and after every read that got a connection,
    // successful ones included.
    if (damaged)
        *damaged = IsDamageCode(rc);
}

// The rows of "SELECT columns FROM claims <tail>", its parameters bound in order.
std::optional<std::vector<JournalRow>> SelectRows(const std::string& path, const std::string& tail,
                                                  const std::vector<int64_t>& parameters, std::string& error,
                                                  bool* damaged)
{
    sqlite3* db = OpenForReading(path, error);
    if (!db)
        return std::nullopt;
    int rc = SQLITE_OK;
    std::vector<JournalRow> rows;
    sqlite3_stmt* statement = nullptr;
    std::string select = std::string("SELECT ") + kJournalColumns + " FROM claims " + tail;
    if (rc == SQLITE_OK) {
        // Lets a read wait up to two seconds for the writer's lock instead of failing at once with
        // a busy error.
        sqlite3_busy_timeout(db, 2000);
        rc = sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr);
    }
    if (rc == SQLITE_OK) {
        for (size_t i = 0; i < parameters.size(); ++i)
            sqlite3_bind_int64(statement, static_cast<int>(i + 1), parameters[i]);
        // SQLITE_DONE ends the rows and becomes OK; any other code stops the loop, and the rows
        // read so far are dropped because nullopt is returned.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            rows.push_back(ReadJournalRow(statement));
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        error = "cannot read the claim journal '" + path + "': " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // Runs on every path once the connection was opened; finalizing a statement that was never
    // prepared is harmless.
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    NoteDamage(rc, damaged);
    if (rc != SQLITE_OK)
        return std::nullopt;
    return rows;
}

} // namespace

std::optional<std::vector<JournalRow>> ReadJournalRows(const std::string& path, int64_t fromMs, int64_t toMs,
                                                       std::string& error, bool* damaged)
{
    // Claims received in the half-open range [fromMs, toMs), oldest first, with the id breaking
    // ties between equal times.
    return SelectRows(path, "WHERE received_ms >= ? AND received_ms < ? ORDER BY received_ms, id", {fromMs, toMs},
                      error, damaged);
}

std::optional<std::vector<JournalRow>> ReadNewestRows(const std::string& path, int count, std::string& error,
                                                      bool* damaged)
{
    // The newest count rows by id, newest first.
    return SelectRows(path, "ORDER BY id DESC LIMIT ?", {count}, error, damaged);
}

DayCounts CountClaims(const std::vector<JournalRow>& rows)
{
    DayCounts counts;
    for (const JournalRow& row : rows) {
        ++counts.claims;
        if (row.outcome == outcome::Local)
            ++counts.localReplies;
        // Only answered rows are classed: a row with any R status counts as rejected even when
        // other transactions are P, otherwise any P makes it paid; local replies are counted
        // apart, while pending and unknown rows count only as claims.
        if (row.outcome != outcome::Answered)
            continue;
        std::vector<std::string> statuses = Split(row.statuses, '/');
        if (std::find(statuses.begin(), statuses.end(), "R") != statuses.end())
            ++counts.rejected;
        else if (std::find(statuses.begin(), statuses.end(), "P") != statuses.end())
            ++counts.paid;
    }
    return counts;
}

std::string JournalLines(const std::vector<JournalRow>& rows)
{
    std::vector<std::vector<std::string>> table;
    table.emplace_back(std::begin(kHeadings), std::end(kHeadings));
    for (const JournalRow& row : rows)
        table.push_back(Cells(row));
    // Each column is as wide as its widest cell, heading included; every cell but the last is
    // padded to that width plus two spaces, and trailing spaces are trimmed.
    std::vector<size_t> widths(table.front().size(), 0);
    for (const auto& cells : table)
        for (size_t i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    std::string text;
    for (const auto& cells : table) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            if (i + 1 < cells.size())
                line += std::string(widths[i] - cells[i].size() + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

std::string JournalCsv(const std::vector<JournalRow>& rows)
{
    std::string text;
    for (size_t i = 0; i < std::size(kHeadings); ++i)
        text += std::string(i ? "," : "") + kHeadings[i];
    text += "\n";
    for (const JournalRow& row : rows) {
        std::vector<std::string> cells = Cells(row);
        for (size_t i = 0; i < cells.size(); ++i)
            text += (i ? "," : "") + CsvField(cells[i]);
        text += "\n";
    }
    return text;
}

std::string JournalReport(const std::vector<JournalRow>& rows, const std::string& day)
{
    std::map<std::string, int> sources, outcomes, statuses, replies, codes;
    for (const JournalRow& row : rows) {
        ++sources[row.source];
        ++outcomes[row.outcome];
        for (const std::string& status : Split(row.statuses, '/'))
            ++statuses[status];
        if (!row.reply.empty())
            ++replies[row.reply];
        // Reject codes are split per transaction by '/' and then by spaces, so "75 M4/70" counts
        // 75, M4 and 70 once each.
        for (const std::string& transaction : Split(row.rejectCodes, '/'))
            for (const std::string& code : Split(transaction, ' '))
                ++codes[code];
    }
    std::string text = "Claims on " + day + ": " + std::to_string(rows.size()) + "\n";
    text += "By source: " + Counted(sources) + "\n";
    text += "Outcomes: " + Counted(outcomes) + "\n";
    text += "Statuses: " + Counted(statuses) + "\n";
    text += "Local replies: " + Counted(replies) + "\n";
    text += "Commonest reject codes: " + Counted(codes, 10) + "\n";
    text += LatencyLine(rows);
    text += "Route changed host: " + std::to_string(HostChanges(rows)) + " times\n";
    text += "Unknown claims:";
    bool any = false;
    for (const JournalRow& row : rows) {
        if (row.outcome != outcome::Unknown)
            continue;
        // Unknown claims are listed in row order with their Rx numbers, "-" when none were read.
        text += "\n  " + LocalTimeText(row.receivedMs) + "  " + row.source + "  " + row.detail + "  Rx "
                + (row.rx.empty() ? "-" : row.rx);
        any = true;
    }
    text += any ? "\n" : " none\n";
    return text;
}

// Counts the outcomes of claims received in [fromMs, toMs), but the last claim is the newest of
// the whole file, because that query has no range.
std::optional<JournalTally> TallyJournal(const std::string& path, int64_t fromMs, int64_t toMs, std::string& error,
                                         bool* damaged)
{
    sqlite3* db = OpenForReading(path, error);
    if (!db)
        return std::nullopt;
    int rc = SQLITE_OK;
    JournalTally tally;
    sqlite3_stmt* counts = nullptr;
    sqlite3_stmt* last = nullptr;
    const std::string lastSelect = std::string("SELECT ") + kJournalColumns
                                   + " FROM claims ORDER BY received_ms DESC, id DESC LIMIT 1";
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        rc = sqlite3_prepare_v2(db,
                                "SELECT outcome, COUNT(*) FROM claims WHERE received_ms >= ? AND received_ms < ? "
                                "GROUP BY outcome",
                                -1, &counts, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, lastSelect.c_str(), -1, &last, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(counts, 1, fromMs);
        sqlite3_bind_int64(counts, 2, toMs);
        while ((rc = sqlite3_step(counts)) == SQLITE_ROW)
            tally.byOutcome[reinterpret_cast<const char*>(sqlite3_column_text(counts, 0))] =
                sqlite3_column_int(counts, 1);
        // The newest-row query runs only after the counts ended cleanly; an empty file gives DONE
        // there and leaves lastClaim empty.
        if (rc == SQLITE_DONE)
            rc = sqlite3_step(last);
        if (rc == SQLITE_ROW)
            tally.lastClaim = ReadJournalRow(last);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        error = "cannot read the claim journal '" + path + "': " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_finalize(counts);
    sqlite3_finalize(last);
    sqlite3_close_v2(db);
    NoteDamage(rc, damaged);
    if (rc != SQLITE_OK)
        return std::nullopt;
    return tally;
}

std::optional<JournalTally> TallyWithHeldRows(const ClaimJournal& journal, int64_t fromMs, int64_t toMs,
                                              std::string& error, bool* damaged)
{
    // The file first: a row written in between is then missed for a moment
    // rather than counted twice.
    std::optional<JournalTally> tally = TallyJournal(journal.Path(), fromMs, toMs, error, damaged);
    ClaimJournal::HeldCounts held = journal.CountHeldRows(fromMs, toMs);
    if (!tally && !held.newest)
        return std::nullopt;
    JournalTally merged = tally.value_or(JournalTally{});
    for (const auto& [outcome, change] : held.byOutcome) {
        // Held changes may be negative, since a held row counts against the outcome the file still
        // has; an outcome reaching zero or below is removed instead of shown.
        int count = merged.byOutcome[outcome] + change;
        if (count > 0)
            merged.byOutcome[outcome] = count;
        else
            merged.byOutcome.erase(outcome);
    }
    // The newest held row replaces the file's last claim when it was received at the same time or
    // later.
    if (held.newest && (!merged.lastClaim || held.newest->receivedMs >= merged.lastClaim->receivedMs))
        merged.lastClaim = held.newest;
    return merged;
}
