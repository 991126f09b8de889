#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The claim journal: one SQLite row per claim, written by the relay thread
// and the main thread alike. A claim is recorded pending before it goes to
// the switch and finished when its answer is handed over. Rows wait in
// memory until they are handed to the journal's writer thread, which commits
// whatever has arrived in one transaction, at most every 10 ms: the relay
// hands its rows over once per loop pass and goes on, the other roads flush
// once per claim step and wait for the write. The journal never fails a
// claim: a file that cannot be opened or written is logged once per distinct
// error and the claims go on; a corrupt file is set aside under a new name
// and a new one started.

// Milliseconds since the epoch, UTC.
using JournalClock = std::function<int64_t()>;
int64_t SystemClockMs();

namespace outcome {
inline constexpr const char* Pending = "pending";
inline constexpr const char* Answered = "answered";
inline constexpr const char* Local = "local";
inline constexpr const char* Unknown = "unknown";
}  // namespace outcome

struct JournalRow {
    int64_t id = 0;
    int64_t receivedMs = 0;  // UTC
    std::string source;      // file, serial, socket, modem
    std::string detail;      // claim file name, port and profile, client address
    std::string bin;
    std::string version;
    std::string transactionCode;
    std::string pcn;
    int transactionCount = 0;
    std::string provider;
    std::string serviceDate;
    std::string rx;           // per transaction, joined by '/'
    std::string route;        // host:port TLS|plain, modem, none
    std::string outcome = outcome::Pending;
    std::string headerStatus; // 501-F1
    std::string statuses;     // 112-AN per transaction, joined by '/'; "unreadable"
    std::string rejectCodes;  // per transaction joined by '/', a transaction's codes by spaces
    std::string reply;        // the local reply's code: TUQ02, TUQ06, TUQ07, TUQ08
    int64_t latencyMs = -1;   // -1 until handed over
    int failedPasses = 0;
    std::string delivery;     // how the answer was delivered, or why not
};

struct JournalOptions {
    std::string path;
    int days = 400;                    // 0 keeps every row
    JournalClock clock = SystemClockMs;
    // A thread prunes once a day and checkpoints the file every few seconds.
    bool pruneInBackground = false;
};

class ClaimJournal {
public:
    explicit ClaimJournal(JournalOptions options);
    ~ClaimJournal();
    ClaimJournal(const ClaimJournal&) = delete;
    ClaimJournal& operator=(const ClaimJournal&) = delete;

    bool IsOpen() const;
    // The file the claims go to now (a reload may change it).
    std::string Path() const;

    // New settings after a reload. The days kept change in place. Another
    // file takes the claims that arrive from now on; the claims in flight
    // stay in the old file as unknown, their later steps not followed. A
    // journal switched off records nothing (Begin returns 0) until it is
    // switched on again.
    void Reconfigure(bool enabled, const std::string& path, int days);

    // Rows an earlier run left pending become unknown; returned once.
    std::vector<JournalRow> ResolveLeftPending();

    // A new pending row for a claim; its bytes are read for the routing
    // fields and never kept. Returns the row's id, 0 while switched off.
    int64_t Begin(const std::string& source, const std::string& detail, const char* claim, size_t length);
    void SetRoute(int64_t id, const std::string& route);
    void Answered(int64_t id, const char* answer, size_t length);
    void AnsweredLocally(int64_t id, const std::string& replyCode);
    void CountFailedPass(int64_t id);
    void SetFailedPasses(int64_t id, int count);
    // The answer was handed over (or could not be): the row is complete.
    // A row still pending becomes unknown. Unknown ids are ignored.
    void Finish(int64_t id, const std::string& delivery);

    // Writes the rows changed since the last flush, and those handed over
    // before them, in one transaction; returns when they are written or held.
    void Flush();
    // Hands the rows changed since the last flush to the writer thread and
    // returns at once; the writer starts on them as soon as they arrive.
    void HandOver();

    // Removes rows older than the days kept, at most once per UTC day by
    // the clock. Returns how many rows went.
    int PruneIfDue();

    // The switch connection the relay holds, for the roads that reach the
    // switch through it: host:port TLS|plain, or "none".
    void PublishRoute(const std::string& route);
    std::string CurrentRoute() const;

    // Errors met so far (each counted, each distinct one logged once).
    int64_t Errors() const { return errors_.load(); }

private:
    bool OpenFile();
    bool PrepareFile();
    void CloseFile();
    void SetAsideCorruptFile();
    bool PassChangedRows();
    void Drain();
    void DrainLocked();
    void WriteLoop();
    bool WriteRows(const std::vector<JournalRow>& rows);
    bool WriteRowsOnce(const std::vector<JournalRow>& rows);
    bool Execute(const char* sql);
    bool Corrupt() const;
    void Fail(const std::string& what, int code);
    void LogOnce(const std::string& text);
    template <typename Change> void Update(int64_t id, Change change);
    void PruneLoop();
    void Checkpoint();
    void LeaveInFlightRows(const std::string& newPath);

    JournalOptions options_;  // path and days under fileMutex_
    std::atomic<bool> enabled_ {true};
    mutable std::mutex rowsMutex_;   // the rows below
    std::map<int64_t, JournalRow> inFlight_;
    std::set<int64_t> changed_;
    std::vector<JournalRow> finished_;  // to be written, then forgotten
    int64_t nextId_ = 1;
    int64_t firstIdOfRun_ = 1;
    std::string route_ = "none";

    mutable std::mutex fileMutex_;  // the connection and what follows
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int64_t nextOpenTryMs_ = 0;
    int64_t prunedDay_ = -1;
    std::set<std::string> logged_;
    // Rows not yet written because the file would not take them, oldest first.
    std::vector<JournalRow> held_;
    std::atomic<bool> holding_ {false};

    // The writer thread and the rows handed to it, oldest first. Taken under
    // rowsMutex_ when rows are handed over, so that they arrive in order.
    std::mutex handMutex_;
    std::condition_variable handWake_;
    std::vector<JournalRow> handed_;
    bool writeWanted_ = false;
    bool writerStopping_ = false;
    std::thread writer_;

    std::atomic<int64_t> errors_ {0};

    std::mutex pruneMutex_;
    std::condition_variable pruneWake_;
    bool stopping_ = false;
    std::thread pruner_;
};

// The journal this process writes, or null when there is none; set by the
// program at start, read by every road.
ClaimJournal* ProcessJournal();
void SetProcessJournal(ClaimJournal* journal);
