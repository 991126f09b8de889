#pragma once
#include "base/time_text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The claim journal: one SQLite row per claim, written by the relay thread
// and the main thread alike. A claim is recorded pending before it goes to
// the switch and finished when its answer is handed over. The roads only
// note what happened to a claim, in order; the journal's writer thread reads
// the claims and answers for their fields, keeps the rows and commits
// whatever has arrived in one transaction, at most every 10 ms: the relay
// wakes it once per loop pass and goes on, the other roads flush once per
// claim step and wait for the writer's attempt. The journal never fails nor
// holds up a claim: a file that cannot be opened or written, or that another
// program holds locked, is logged once per distinct error, its rows are kept
// in memory and written when it can take them, and the claims go on; a
// corrupt file is set aside under a new name and a new one started, and so
// is a file deleted or replaced under the journal. The writer checkpoints
// the file itself, so that the write-ahead file stays small.

// Milliseconds since the epoch, UTC.
using JournalClock = std::function<int64_t()>;

// Told, on the thread that found it, when a journal's file was set aside as
// damaged or was found deleted or replaced: a sentence naming the files, for
// the user (it is in the general log already). Sentences told before a hook
// is set wait for it; an empty hook drops them.
using JournalNoticeHook = std::function<void(const std::string& sentence)>;
void SetJournalNoticeHook(JournalNoticeHook hook);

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
    // A thread prunes once a day.
    bool pruneInBackground = false;
    // The file is also its group's to read (a service's journal, read by
    // the administrators' --journal); the folder decides who gets in. Its
    // write-ahead files then stay when it closes, for readers that may not
    // create them.
    bool groupMayRead = false;
    // Should the writer fall this far behind (a disk that stalls), claims
    // that arrive meanwhile are not recorded, so that the steps waiting for
    // it stay bounded (about 25 MB for claims of the usual size).
    size_t maxWaitingSteps = 100000;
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
    // fields by the writer and never kept. Returns the row's id, 0 while
    // switched off.
    int64_t Begin(const std::string& source, const std::string& detail, const char* claim, size_t length);
    void SetRoute(int64_t id, std::string_view route);
    void Answered(int64_t id, const char* answer, size_t length);
    void AnsweredLocally(int64_t id, std::string_view replyCode);
    void CountFailedPass(int64_t id);
    void SetFailedPasses(int64_t id, int count);
    // The answer was handed over (or could not be): the row is complete.
    // A row still pending becomes unknown. Unknown ids are ignored.
    void Finish(int64_t id, std::string_view delivery);

    // Has the writer write what happened to the claims since its last write,
    // in one transaction; returns when the rows are written or held, without
    // waiting for a lock another program holds on the file.
    void Flush();
    // Wakes the writer thread for what happened since its last write and
    // returns at once.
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
    // The latest of them, as logged; time 0 before any.
    struct LastErrorText {
        int64_t timeMs = 0;
        std::string text;
    };
    LastErrorText LastError() const;

    // What the rows kept in memory change in the file's counts of the claims
    // received in [fromMs, toMs): each such row counts for its outcome, and
    // against the outcome the file still has for it; and the newest of them.
    struct HeldCounts {
        std::map<std::string, int> byOutcome;
        std::optional<JournalRow> newest;
    };
    HeldCounts CountHeldRows(int64_t fromMs, int64_t toMs) const;

    // A reader of path found the file damaged: the writer thread sets it
    // aside and starts a new one, when path is still this journal's file.
    // Returns at once.
    void ReportDamage(const std::string& path);
    // Whether the file at the path is still the one open (not deleted, not
    // replaced); if not, the user is told and the file at the path is opened
    // or a new one started, and the claims in flight continue there. The
    // writer thread calls it about every half minute.
    bool CheckFileStillOurs();

private:
    // One thing a road noted about a claim, kept until the writer applies it.
    // Steps are reused, not freed: their texts keep their room, so that once
    // the journal has warmed up a road neither allocates nor frees memory
    // per claim step (the writer freeing the relay's memory would take the
    // relay's allocator lock).
    struct Step {
        enum class Kind { Begin, Route, Answer, LocalAnswer, FailedPass, FailedPasses, Finish };
        Kind kind = Kind::Begin;
        int64_t id = 0;
        int64_t timeMs = 0;   // Begin, Finish
        int count = 0;        // FailedPasses
        std::string text;     // the claim, route, answer, reply code or delivery
        std::string source;   // Begin
        std::string detail;   // Begin
    };

    bool OpenFile();
    bool CreateFile();
    bool PrepareFile();
    void CloseFile();
    std::string UnusedAsideName() const;
    void SetAsideCorruptFile();
    bool QuickCheck();
    void StartAfresh();
    void SetAsideReportedDamage();
    bool FileStillOursLocked();
    void ContinueInFlightRows();
    void Tell(const std::string& sentence);
    Step& NextStepLocked();
    void Note(Step::Kind kind, int64_t id, int64_t timeMs, int count, std::string_view text);
    void Apply(const Step& step, std::vector<JournalRow>& rows);
    void DrainLocked();
    void WriteLoop();
    void WaitForWork(std::unique_lock<std::mutex>& lock, bool timed, std::chrono::steady_clock::time_point fileCheck);
    void DrainForWaiters(std::unique_lock<std::mutex>& lock);
    bool WriteRows(const std::vector<JournalRow>& rows);
    bool WriteRowsOnce(const std::vector<JournalRow>& rows);
    void StartFileIds(int64_t lastInFile);
    int64_t FileId(int64_t id);
    void NoteWritten(const std::vector<JournalRow>& rows);
    void ForgetRows(std::vector<JournalRow>::const_iterator begin, std::vector<JournalRow>::const_iterator end);
    static int CountWalFrames(void* journal, sqlite3* db, const char* name, int frames);
    bool Execute(const char* sql);
    bool Corrupt() const;
    void Fail(const std::string& what, int code);
    void LogOnce(const std::string& text);
    void PruneLoop();
    bool CheckpointIfDue();
    void LeaveInFlightRows(const std::string& newPath);

    JournalOptions options_;  // path and days under fileMutex_
    std::atomic<bool> enabled_ {true};

    // The steps noted and not yet applied, oldest first, and what goes with
    // them. The writer thread waits on stepsWake_.
    mutable std::mutex stepsMutex_;
    std::condition_variable stepsWake_;
    std::vector<Step> steps_;
    size_t stepCount_ = 0;  // steps_ beyond it wait for reuse
    int64_t unrecorded_ = 0;  // claims turned away since the last drain
    int64_t nextId_ = 1;
    int64_t firstIdOfRun_ = 1;
    std::string route_ = "none";
    bool writeWanted_ = false;
    bool writerStopping_ = false;
    std::string damageReportedFor_;  // a path a reader found damaged
    // Flushes asked for, and those the writer's attempts have served.
    int64_t flushesAsked_ = 0;
    int64_t flushesServed_ = 0;
    std::condition_variable flushServed_;
    std::thread writer_;

    mutable std::mutex fileMutex_;  // the connection and what follows
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    // A statement found the file damaged since it was opened.
    bool damaged_ = false;
    int64_t nextOpenTryMs_ = 0;
    int64_t prunedDay_ = -1;
    std::set<std::string> logged_;
    // The steps being applied; kept between drains for their room.
    std::vector<Step> applying_;
    size_t applyingCount_ = 0;
    std::map<int64_t, JournalRow> inFlight_;
    std::set<int64_t> changed_;  // in flight, not written as they are now
    // Rows not yet written because the file would not take them, oldest first.
    std::vector<JournalRow> held_;
    std::atomic<bool> holding_ {false};
    // The largest id the file had when it was opened. A claim whose id the
    // file had already used (its row was kept while the file could not be
    // opened) is written under a fresh id, kept here for its later rows.
    int64_t lastIdAtOpen_ = 0;
    std::map<int64_t, int64_t> fileIds_;
    // The outcome the file has for each claim in flight or held, once written.
    std::map<int64_t, std::string> writtenOutcomes_;
    // Frames in the write-ahead file, and how many of them a checkpoint copied.
    int walFrames_ = 0;
    int walCopied_ = 0;
    std::chrono::steady_clock::time_point lastCheckpoint_;

    std::atomic<int64_t> errors_ {0};
    mutable std::mutex errorMutex_;
    LastErrorText lastError_;

    std::mutex pruneMutex_;
    std::condition_variable pruneWake_;
    bool stopping_ = false;
    std::thread pruner_;
};

// The journal this process writes, or null when there is none; set by the
// program at start, read by every road.
ClaimJournal* ProcessJournal();
void SetProcessJournal(ClaimJournal* journal);
