#include "journal/claim_journal.h"

#include "base/folders.h"
#include "base/general_log.h"
#include "base/time_text.h"
#include "journal/journal_path.h"
#include "journal/journal_rows.h"
#include "journal/ncpdp_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
// A journal that cannot be opened is tried again after this long.
constexpr int64_t kReopenMs = 30 * 1000;
// While rows are held, or frames wait for a checkpoint, the writer comes
// back this often without being asked.
constexpr auto kRetryEvery = std::chrono::seconds(1);
// Rows kept in memory while the file cannot take them; older ones go.
constexpr size_t kMaxKeptRows = 10000;
// Steps kept for reuse between drains: two drains' worth for a relay that
// carries 50,000 claims a second.
constexpr size_t kStepsKept = 4096;
constexpr int kPruneChunk = 1000;
constexpr auto kBackgroundEvery = std::chrono::seconds(2);
// The writer rests this long after each drain, so that rows gather: a
// commit costs about as much for one row as for a hundred, and a claim's
// pending and finished rows that meet are written once.
constexpr auto kWriterRest = std::chrono::milliseconds(10);
// A lock another program holds on the file is not waited for: the rows are
// held and written once it is free.
constexpr int kBusyMs = 0;
// The writer copies the write-ahead file into the main file once it holds
// this many pages, or when the journal has rested this long; the next
// write then starts it over, cut back to the size limit.
constexpr int kCheckpointFrames = 256;
constexpr auto kCheckpointEvery = std::chrono::seconds(2);
constexpr const char* kWalSizeLimit = "PRAGMA journal_size_limit=4194304";
// How often the writer looks whether its file was deleted or replaced.
constexpr auto kFileCheckEvery = std::chrono::seconds(30);

// Read by the relay thread, set by the main thread.
std::atomic<ClaimJournal*> processJournal {nullptr};

std::mutex noticeMutex;
JournalNoticeHook noticeHook;
std::vector<std::string> untoldNotices;  // told before a hook was set

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? "/" : "") + parts[i];
    return text;
}

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Creates the missing folders of path, each only for its owner.
bool MakeOwnFolders(const std::string& folder, std::string& error)
{
    std::string part;
    int failure = MakeFolders(folder, 0700, part);
    if (failure == ENOTDIR)
        error = "'" + part + "' is not a folder";
    else if (failure != 0)
        error = "cannot create the folder '" + part + "': " + std::strerror(failure);
    return failure == 0;
}

// SQLite counts its memory under a process-wide mutex at every allocation,
// for figures this program never reads. Only possible before SQLite starts;
// later it changes nothing.
void StopSqliteMemoryCount()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// The rows whose claim has a later row among rows.
std::vector<bool> Superseded(const std::vector<JournalRow>& rows)
{
    std::unordered_set<int64_t> seen;
    std::vector<bool> superseded(rows.size());
    for (size_t i = rows.size(); i-- > 0;)
        superseded[i] = !seen.insert(rows[i].id).second;
    return superseded;
}

// Each claim's last row, in the order of those rows.
std::vector<JournalRow> LatestOfEachClaim(std::vector<JournalRow> rows)
{
    std::vector<bool> superseded = Superseded(rows);
    std::vector<JournalRow> latest;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!superseded[i])
            latest.push_back(std::move(rows[i]));
    }
    return latest;
}

// A claim's row as it begins, from its routing fields only.
JournalRow RowOfClaim(int64_t id, int64_t receivedMs, const std::string& source, const std::string& detail,
                      std::string_view claim)
{
    ClaimRouting routing = ReadClaimRouting(claim);
    JournalRow row;
    row.id = id;
    row.receivedMs = receivedMs;
    row.source = source;
    row.detail = detail;
    row.bin = routing.bin;
    row.version = routing.version;
    row.transactionCode = routing.transactionCode;
    row.pcn = routing.pcn;
    row.transactionCount = routing.transactionCount;
    row.provider = routing.provider;
    row.serviceDate = routing.serviceDate;
    row.rx = Joined(routing.rx);
    row.route = "none";
    return row;
}

void RecordAnswer(JournalRow& row, std::string_view answer)
{
    AnswerSummary summary = ReadAnswer(answer);
    row.outcome = outcome::Answered;
    row.reply.clear();
    row.headerStatus = summary.headerStatus;
    row.statuses = summary.readable ? Joined(summary.statuses) : "unreadable";
    row.rejectCodes = Joined(summary.codes);
}

void RecordLocalAnswer(JournalRow& row, const std::string& replyCode)
{
    row.outcome = outcome::Local;
    row.reply = replyCode;
    row.headerStatus.clear();
    row.statuses.clear();
    row.rejectCodes.clear();
}

void RecordFinish(JournalRow& row, const std::string& delivery, int64_t nowMs)
{
    row.delivery = delivery;
    row.latencyMs = std::max<int64_t>(0, nowMs - row.receivedMs);
    if (row.outcome == outcome::Pending)
        row.outcome = outcome::Unknown;
}

} // namespace

ClaimJournal* ProcessJournal()
{
    return processJournal;
}

void SetProcessJournal(ClaimJournal* journal)
{
    processJournal = journal;
}

void SetJournalNoticeHook(JournalNoticeHook hook)
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    noticeHook = std::move(hook);
    if (noticeHook) {
        for (const std::string& sentence : untoldNotices)
            noticeHook(sentence);
    }
    untoldNotices.clear();
}

ClaimJournal::ClaimJournal(JournalOptions options) : options_(std::move(options))
{
    StopSqliteMemoryCount();
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        OpenFile();
    }
    writer_ = std::thread([this] { WriteLoop(); });
    if (options_.pruneInBackground)
        pruner_ = std::thread([this] { PruneLoop(); });
}

ClaimJournal::~ClaimJournal()
{
    ClaimJournal* self = this;
    processJournal.compare_exchange_strong(self, nullptr);
    if (pruner_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(pruneMutex_);
            stopping_ = true;
        }
        pruneWake_.notify_all();
        pruner_.join();
    }
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        writerStopping_ = true;
    }
    stepsWake_.notify_all();
    flushServed_.notify_all();
    writer_.join();
    Flush();
    std::lock_guard<std::mutex> lock(fileMutex_);
    CloseFile();
}

bool ClaimJournal::IsOpen() const
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    return db_ != nullptr;
}

std::string ClaimJournal::Path() const
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    return options_.path;
}

void ClaimJournal::LogOnce(const std::string& text)
{
    ++errors_;
    std::string line = "Claim journal '" + options_.path + "': " + text;
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = {options_.clock(), line};
    }
    if (!logged_.insert(text).second)
        return;
    LogMsg("%s", line.c_str());
}

ClaimJournal::LastErrorText ClaimJournal::LastError() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

// The damage is noted here, before a ROLLBACK that follows resets the
// connection's error code.
void ClaimJournal::Fail(const std::string& what, int code)
{
    if (IsDamageCode(code))
        damaged_ = true;
    LogOnce(what + ": " + sqlite3_errstr(code));
}

bool ClaimJournal::Corrupt() const
{
    return damaged_;
}

// Told as an error: the general log, the user through the notice hook, and
// the error count.
void ClaimJournal::Tell(const std::string& sentence)
{
    ++errors_;
    LogMsg("%s", sentence.c_str());
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (noticeHook)
        noticeHook(sentence);
    else
        untoldNotices.push_back(sentence);
}

bool ClaimJournal::Execute(const char* sql)
{
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Fail(std::string("cannot run \"") + sql + "\"", sqlite3_extended_errcode(db_));
    return rc == SQLITE_OK;
}

bool ClaimJournal::OpenFile()
{
    nextOpenTryMs_ = options_.clock() + kReopenMs;
    std::string error;
    if (!MakeOwnFolders(ParentFolder(options_.path), error)) {
        LogOnce(error);
        return false;
    }
    if (!CreateFile())
        return false;
    int rc = sqlite3_open_v2(options_.path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Fail("cannot open the file", rc);
        CloseFile();
        return false;
    }
    if (PrepareFile())
        return true;
    bool corrupt = Corrupt();
    CloseFile();
    if (!corrupt)
        return false;
    SetAsideCorruptFile();
    if (!CreateFile())
        return false;
    rc = sqlite3_open_v2(options_.path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    if (rc == SQLITE_OK && PrepareFile())
        return true;
    CloseFile();
    return false;
}

// Created here, so that the file and SQLite's companions (which take its
// mode) are the user's only, or also its group's for a service.
bool ClaimJournal::CreateFile()
{
    int fd = ::open(options_.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogOnce(std::string("cannot open the file: ") + std::strerror(errno));
        return false;
    }
    // Past the umask, which a service sets to keep everything else private.
    if (options_.groupMayRead)
        ::fchmod(fd, 0640);
    ::close(fd);
    return true;
}

bool ClaimJournal::PrepareFile()
{
    sqlite3_busy_timeout(db_, kBusyMs);
    // A reader that may not create the write-ahead files cannot read the
    // file without them: the group's are kept when the journal closes.
    if (options_.groupMayRead) {
        int keep = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    }
    if (!Execute("PRAGMA journal_mode=WAL") || !Execute("PRAGMA synchronous=NORMAL") || !Execute(kJournalSchema)
        || !QuickCheck())
        return false;
    if (!Execute(kWalSizeLimit))
        return false;
    // A checkpoint syncs the file: the writer does it between its writes,
    // not at the commit of a claim. The hook takes the place of SQLite's
    // own checkpoints at commit.
    sqlite3_wal_hook(db_, &ClaimJournal::CountWalFrames, this);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT COALESCE(MAX(id), 0) FROM claims", -1, &statement, nullptr) != SQLITE_OK) {
        Fail("cannot read the file", sqlite3_extended_errcode(db_));
        return false;
    }
    bool ok = sqlite3_step(statement) == SQLITE_ROW;
    int64_t last = ok ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (!ok) {
        Fail("cannot read the file", sqlite3_extended_errcode(db_));
        return false;
    }
    StartFileIds(last);
    std::lock_guard<std::mutex> lock(stepsMutex_);
    // Ids never go back, also when a new file replaces a corrupt one.
    nextId_ = std::max(nextId_, last + 1);
    // The rows this run writes have larger ids, also those it kept while the
    // file could not be opened.
    if (firstIdOfRun_ == 1)
        firstIdOfRun_ = last + 1;
    return true;
}

// A damaged page anywhere is found when the file is opened, not only when
// a claim's write happens to touch it.
bool ClaimJournal::QuickCheck()
{
    sqlite3_stmt* statement = nullptr;
    std::string verdict;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    int code = sqlite3_extended_errcode(db_);
    sqlite3_finalize(statement);
    if (verdict == "ok")
        return true;
    if (verdict.empty()) {
        Fail("cannot check the file", code);
    } else {
        damaged_ = true;
        LogOnce("the file is damaged: " + verdict);
    }
    return false;
}

void ClaimJournal::CloseFile()
{
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
    damaged_ = false;
}

// "<path>.corrupt-<UTC time>", numbered when a file was set aside already
// in the same second.
std::string ClaimJournal::UnusedAsideName() const
{
    std::string stamped = options_.path + kSetAsideMark + TimeText(options_.clock(), "%Y%m%dT%H%M%SZ", TimeZone::Utc);
    std::string name = stamped;
    struct stat info {};
    for (int number = 2; ::lstat(name.c_str(), &info) == 0; ++number)
        name = stamped + "-" + std::to_string(number);
    return name;
}

void ClaimJournal::SetAsideCorruptFile()
{
    std::string aside = UnusedAsideName();
    if (std::rename(options_.path.c_str(), aside.c_str()) != 0) {
        LogOnce("the file is damaged and cannot be set aside: " + std::string(std::strerror(errno)));
        return;
    }
    for (const char* companion : {"-wal", "-shm"})
        std::rename((options_.path + companion).c_str(), (aside + companion).c_str());
    Tell("Claim journal '" + options_.path + "': the file is damaged; it is kept as '" + aside
         + "' and a new journal is started.");
    ContinueInFlightRows();
}

// The damaged file is closed and set aside; a new one takes the rows, the
// claims in flight included.
void ClaimJournal::StartAfresh()
{
    CloseFile();
    SetAsideCorruptFile();
    OpenFile();
}

void ClaimJournal::ContinueInFlightRows()
{
    for (const auto& [id, row] : inFlight_)
        changed_.insert(id);
}

void ClaimJournal::ReportDamage(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        damageReportedFor_ = path;
    }
    stepsWake_.notify_one();
}

void ClaimJournal::SetAsideReportedDamage()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        path.swap(damageReportedFor_);
    }
    std::lock_guard<std::mutex> lock(fileMutex_);
    // A damaged file that replaced ours is the replacement's affair.
    if (path.empty() || path != options_.path || !db_ || !FileStillOursLocked())
        return;
    StartAfresh();
    DrainLocked();
}

bool ClaimJournal::CheckFileStillOurs()
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    return FileStillOursLocked();
}

// SQLite compares the inode it opened with the one the path names now.
bool ClaimJournal::FileStillOursLocked()
{
    int moved = 0;
    if (!db_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
        return true;
    struct stat info {};
    bool present = ::stat(options_.path.c_str(), &info) == 0;
    Tell("Claim journal '" + options_.path + "': the file was "
         + (present ? "replaced while Corvane wrote it; the claims go on in the file now at that name."
                    : "deleted while Corvane wrote it; a new journal is started."));
    CloseFile();
    // SQLite keeps the WAL of a file that has gone; it would be read into
    // whatever file comes next under the name.
    for (const char* companion : {"-wal", "-shm"})
        std::remove((options_.path + companion).c_str());
    OpenFile();
    ContinueInFlightRows();
    DrainLocked();
    return false;
}

void ClaimJournal::Reconfigure(bool enabled, const std::string& path, int days)
{
    enabled_ = enabled;
    Flush();
    std::lock_guard<std::mutex> lock(fileMutex_);
    options_.days = days;
    if (!enabled || path == options_.path)
        return;
    // Claims noted since belong to the old file too.
    DrainLocked();
    LeaveInFlightRows(path);
    CloseFile();
    LogMsg("Claim journal: claims from now on are recorded in '%s'.", path.c_str());
    options_.path = path;
    logged_.clear();
    OpenFile();
}

void ClaimJournal::LeaveInFlightRows(const std::string& newPath)
{
    inFlight_.clear();
    changed_.clear();
    if (!db_)
        return;
    sqlite3_stmt* statement = nullptr;
    const char* sql = "UPDATE claims SET outcome = 'unknown', delivery = ? WHERE outcome = 'pending' AND id >= ?";
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        Fail("cannot write the file", sqlite3_extended_errcode(db_));
        return;
    }
    std::string delivery = "not followed: the journal moved to '" + newPath + "'";
    sqlite3_bind_text(statement, 1, delivery.c_str(), -1, SQLITE_TRANSIENT);
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        sqlite3_bind_int64(statement, 2, firstIdOfRun_);
    }
    if (sqlite3_step(statement) != SQLITE_DONE)
        Fail("cannot write the file", sqlite3_extended_errcode(db_));
    sqlite3_finalize(statement);
}

std::vector<JournalRow> ClaimJournal::ResolveLeftPending()
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    std::vector<JournalRow> rows;
    if (!db_)
        return rows;
    int64_t first = 0;
    {
        std::lock_guard<std::mutex> stepsLock(stepsMutex_);
        first = firstIdOfRun_;
    }
    std::string select = std::string("SELECT ") + kJournalColumns
                         + " FROM claims WHERE outcome = 'pending' AND id < ? ORDER BY id";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, select.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        Fail("cannot read the file", sqlite3_extended_errcode(db_));
        return rows;
    }
    sqlite3_bind_int64(statement, 1, first);
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back(ReadJournalRow(statement));
    sqlite3_finalize(statement);
    if (rows.empty())
        return rows;
    if (sqlite3_prepare_v2(db_, "UPDATE claims SET outcome = 'unknown' WHERE outcome = 'pending' AND id < ?", -1,
                           &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, first);
        if (sqlite3_step(statement) != SQLITE_DONE)
            Fail("cannot write the file", sqlite3_extended_errcode(db_));
        sqlite3_finalize(statement);
    }
    for (JournalRow& row : rows)
        row.outcome = outcome::Unknown;
    return rows;
}

int64_t ClaimJournal::Begin(const std::string& source, const std::string& detail, const char* claim, size_t length)
{
    if (!enabled_)
        return 0;
    int64_t now = options_.clock();
    std::lock_guard<std::mutex> lock(stepsMutex_);
    if (stepCount_ >= options_.maxWaitingSteps) {
        ++unrecorded_;
        return 0;
    }
    Step& step = NextStepLocked();
    step.kind = Step::Kind::Begin;
    step.id = nextId_++;
    step.timeMs = now;
    step.text.assign(claim ? claim : "", claim ? length : 0);
    step.source.assign(source);
    step.detail.assign(detail);
    return step.id;
}

ClaimJournal::Step& ClaimJournal::NextStepLocked()
{
    if (stepCount_ == steps_.size())
        steps_.emplace_back();
    return steps_[stepCount_++];
}

// A claim without a row (the journal was off, or far behind) has nothing to
// note.
void ClaimJournal::Note(Step::Kind kind, int64_t id, int64_t timeMs, int count, std::string_view text)
{
    if (id <= 0)
        return;
    std::lock_guard<std::mutex> lock(stepsMutex_);
    Step& step = NextStepLocked();
    step.kind = kind;
    step.id = id;
    step.timeMs = timeMs;
    step.count = count;
    step.text.assign(text);
}

void ClaimJournal::SetRoute(int64_t id, std::string_view route)
{
    Note(Step::Kind::Route, id, 0, 0, route);
}

void ClaimJournal::Answered(int64_t id, const char* answer, size_t length)
{
    Note(Step::Kind::Answer, id, 0, 0, std::string_view(answer ? answer : "", answer ? length : 0));
}

void ClaimJournal::AnsweredLocally(int64_t id, std::string_view replyCode)
{
    Note(Step::Kind::LocalAnswer, id, 0, 0, replyCode);
}

void ClaimJournal::CountFailedPass(int64_t id)
{
    Note(Step::Kind::FailedPass, id, 0, 0, {});
}

void ClaimJournal::SetFailedPasses(int64_t id, int count)
{
    Note(Step::Kind::FailedPasses, id, 0, count, {});
}

void ClaimJournal::Finish(int64_t id, std::string_view delivery)
{
    Note(Step::Kind::Finish, id, options_.clock(), 0, delivery);
}

void ClaimJournal::PublishRoute(const std::string& route)
{
    std::lock_guard<std::mutex> lock(stepsMutex_);
    route_ = route;
}

std::string ClaimJournal::CurrentRoute() const
{
    std::lock_guard<std::mutex> lock(stepsMutex_);
    return route_;
}

void ClaimJournal::HandOver()
{
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        // Held rows are tried again at each hand-over, as at each flush. The
        // writer is woken once for whatever gathers until its next drain.
        if (writeWanted_ || (stepCount_ == 0 && !holding_))
            return;
        writeWanted_ = true;
    }
    stepsWake_.notify_one();
}

// The writer writes, so that a road waits only for its attempt, never for
// a checkpoint after it; once the writer has stopped, the caller writes.
void ClaimJournal::Flush()
{
    std::unique_lock<std::mutex> lock(stepsMutex_);
    if (!writerStopping_) {
        int64_t ticket = ++flushesAsked_;
        writeWanted_ = true;
        stepsWake_.notify_one();
        flushServed_.wait(lock, [&] { return flushesServed_ >= ticket || writerStopping_; });
        return;
    }
    lock.unlock();
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    DrainLocked();
}

void ClaimJournal::WriteLoop()
{
    std::unique_lock<std::mutex> lock(stepsMutex_);
    bool timed = false;
    auto nextFileCheck = std::chrono::steady_clock::now() + kFileCheckEvery;
    while (true) {
        WaitForWork(lock, timed, nextFileCheck);
        if (writerStopping_)
            return;
        DrainForWaiters(lock);
        lock.unlock();
        if (std::chrono::steady_clock::now() >= nextFileCheck) {
            CheckFileStillOurs();
            nextFileCheck = std::chrono::steady_clock::now() + kFileCheckEvery;
        }
        SetAsideReportedDamage();
        timed = CheckpointIfDue() || holding_;
        lock.lock();
        stepsWake_.wait_for(lock, kWriterRest,
                            [this] { return writerStopping_ || flushesAsked_ > flushesServed_; });
    }
}

// Until a road asks, a reader reports damage or the file is due a look;
// held rows and frames to checkpoint have the writer come back on its own
// too. A flush whose steps an earlier drain took waits for the next.
void ClaimJournal::WaitForWork(std::unique_lock<std::mutex>& lock, bool timed,
                               std::chrono::steady_clock::time_point fileCheck)
{
    auto asked = [this] {
        return writeWanted_ || writerStopping_ || flushesAsked_ > flushesServed_ || !damageReportedFor_.empty();
    };
    auto until = timed ? std::min(fileCheck, std::chrono::steady_clock::now() + kRetryEvery) : fileCheck;
    stepsWake_.wait_until(lock, until, asked);
}

// Writes what the roads noted and tells the flushes waiting for it. The
// lock on the steps is held on entry and on return.
void ClaimJournal::DrainForWaiters(std::unique_lock<std::mutex>& lock)
{
    // The steps of these flushes were noted before the drain takes them.
    int64_t serving = flushesAsked_;
    lock.unlock();
    {
        std::lock_guard<std::mutex> fileLock(fileMutex_);
        DrainLocked();
    }
    lock.lock();
    flushesServed_ = serving;
    flushServed_.notify_all();
}

// A finished claim's row joins rows; an unknown id changes nothing.
void ClaimJournal::Apply(const Step& step, std::vector<JournalRow>& rows)
{
    if (step.kind == Step::Kind::Begin) {
        inFlight_.emplace(step.id, RowOfClaim(step.id, step.timeMs, step.source, step.detail, step.text));
        changed_.insert(step.id);
        return;
    }
    auto found = inFlight_.find(step.id);
    if (found == inFlight_.end())
        return;
    JournalRow& row = found->second;
    switch (step.kind) {
    case Step::Kind::Begin: break;
    case Step::Kind::Route: row.route = step.text; break;
    case Step::Kind::Answer: RecordAnswer(row, step.text); break;
    case Step::Kind::LocalAnswer: RecordLocalAnswer(row, step.text); break;
    case Step::Kind::FailedPass: ++row.failedPasses; break;
    case Step::Kind::FailedPasses: row.failedPasses = step.count; break;
    case Step::Kind::Finish:
        RecordFinish(row, step.text, step.timeMs);
        rows.push_back(std::move(row));
        inFlight_.erase(found);
        changed_.erase(step.id);
        return;
    }
    changed_.insert(step.id);
}

// Writes the held rows and those of the steps noted since, in the order they
// came: finished claims, then the others as they stand now. A claim whose
// steps arrive together is written once, as it is now: when the writer falls
// behind, its transactions grow and their rows get fewer.
void ClaimJournal::DrainLocked()
{
    int64_t unrecorded = 0;
    {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        applying_.swap(steps_);
        applyingCount_ = stepCount_;
        stepCount_ = 0;
        writeWanted_ = false;
        std::swap(unrecorded, unrecorded_);
    }
    if (unrecorded > 0)
        LogOnce("the writer fell behind; claims that arrived meanwhile were not recorded");
    std::vector<JournalRow> rows;
    for (size_t i = 0; i < applyingCount_; ++i)
        Apply(applying_[i], rows);
    // A pile left by a stall is not kept for reuse.
    if (applying_.size() > kStepsKept)
        applying_.resize(kStepsKept);
    for (int64_t id : changed_)
        rows.push_back(inFlight_.at(id));
    changed_.clear();
    // Usually nothing is held: the rows come over in one swap.
    if (held_.empty()) {
        held_.swap(rows);
    } else {
        for (JournalRow& row : rows)
            held_.push_back(std::move(row));
    }
    if (held_.empty())
        return;
    bool open = db_ || (options_.clock() >= nextOpenTryMs_ && OpenFile());
    if (open && WriteRows(held_)) {
        held_.clear();
        holding_ = false;
        return;
    }
    held_ = LatestOfEachClaim(std::move(held_));
    if (held_.size() > kMaxKeptRows) {
        ForgetRows(held_.begin(), held_.end() - kMaxKeptRows);
        held_.erase(held_.begin(), held_.end() - kMaxKeptRows);
        LogOnce("rows that could not be written were dropped");
    }
    holding_ = !held_.empty();
}

bool ClaimJournal::WriteRows(const std::vector<JournalRow>& rows)
{
    if (WriteRowsOnce(rows))
        return true;
    if (!Corrupt())
        return false;
    StartAfresh();
    return db_ && WriteRowsOnce(rows);
}

bool ClaimJournal::WriteRowsOnce(const std::vector<JournalRow>& rows)
{
    if (!Execute("BEGIN IMMEDIATE"))
        return false;
    // Prepared once per connection: a flush per claim pays for it otherwise.
    // A row already in the file has only its later columns rewritten, so
    // that its time index is left alone.
    if (!insert_) {
        std::string insert = std::string("INSERT INTO claims (") + kJournalColumns
                             + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                               " ON CONFLICT (id) DO UPDATE SET " + kJournalLaterColumns;
        sqlite3_prepare_v3(db_, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
    }
    bool ok = insert_ != nullptr;
    // A claim's earlier rows would only be overwritten in this transaction.
    std::vector<bool> superseded = Superseded(rows);
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        if (superseded[i])
            continue;
        BindJournalRow(insert_, rows[i]);
        sqlite3_bind_int64(insert_, 1, FileId(rows[i].id));
        ok = sqlite3_step(insert_) == SQLITE_DONE;
        sqlite3_reset(insert_);
    }
    sqlite3_clear_bindings(insert_);
    if (!ok)
        Fail("cannot write the file", sqlite3_extended_errcode(db_));
    if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        NoteWritten(rows);
        return true;
    }
    if (ok)
        Fail("cannot write the file", sqlite3_extended_errcode(db_));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

int ClaimJournal::PruneIfDue()
{
    int64_t now = options_.clock();
    int64_t day = now / kDayMs;
    int removed = 0;
    int days = 0;
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (day == prunedDay_ || !db_)
            return 0;
        prunedDay_ = day;
        days = options_.days;
    }
    if (days <= 0)
        return 0;
    int64_t cutoff = now - days * kDayMs;
    // In chunks, each its own short write, so that claims never wait long.
    while (true) {
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (!db_)
            break;
        sqlite3_stmt* statement = nullptr;
        const char* sql = "DELETE FROM claims WHERE id IN (SELECT id FROM claims WHERE received_ms < ? "
                          "AND outcome <> 'pending' LIMIT ?)";
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            Fail("cannot remove old rows", sqlite3_extended_errcode(db_));
            break;
        }
        sqlite3_bind_int64(statement, 1, cutoff);
        sqlite3_bind_int(statement, 2, kPruneChunk);
        bool ok = sqlite3_step(statement) == SQLITE_DONE;
        if (!ok)
            Fail("cannot remove old rows", sqlite3_extended_errcode(db_));
        sqlite3_finalize(statement);
        if (Corrupt())
            StartAfresh();
        int chunk = ok ? sqlite3_changes(db_) : 0;
        removed += chunk;
        if (chunk < kPruneChunk)
            break;
    }
    if (removed > 0)
        LogMsg("Claim journal: removed %d rows older than %d days.", removed, days);
    return removed;
}

void ClaimJournal::PruneLoop()
{
    std::unique_lock<std::mutex> lock(pruneMutex_);
    while (!stopping_) {
        lock.unlock();
        PruneIfDue();
        lock.lock();
        pruneWake_.wait_for(lock, kBackgroundEvery, [this] { return stopping_; });
    }
}

// The file has no row of ids up to lastInFile but those it had already.
void ClaimJournal::StartFileIds(int64_t lastInFile)
{
    lastIdAtOpen_ = lastInFile;
    fileIds_.clear();
    writtenOutcomes_.clear();
    walFrames_ = 0;
    walCopied_ = 0;
    lastCheckpoint_ = std::chrono::steady_clock::now();
}

// The id a claim's row has in the file: its own, unless the file had used
// it before it was opened; then one that neither the file nor any claim has.
int64_t ClaimJournal::FileId(int64_t id)
{
    if (id > lastIdAtOpen_)
        return id;
    auto [found, added] = fileIds_.try_emplace(id, 0);
    if (added) {
        std::lock_guard<std::mutex> lock(stepsMutex_);
        found->second = nextId_++;
    }
    return found->second;
}

// After a commit: what the file has for the claims still in flight; the
// finished ones are done with.
void ClaimJournal::NoteWritten(const std::vector<JournalRow>& rows)
{
    for (const JournalRow& row : rows) {
        if (inFlight_.count(row.id)) {
            writtenOutcomes_[row.id] = row.outcome;
        } else {
            writtenOutcomes_.erase(row.id);
            fileIds_.erase(row.id);
        }
    }
}

void ClaimJournal::ForgetRows(std::vector<JournalRow>::const_iterator begin,
                              std::vector<JournalRow>::const_iterator end)
{
    for (auto row = begin; row != end; ++row) {
        writtenOutcomes_.erase(row->id);
        fileIds_.erase(row->id);
    }
}

ClaimJournal::HeldCounts ClaimJournal::CountHeldRows(int64_t fromMs, int64_t toMs) const
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    HeldCounts counts;
    const JournalRow* newest = nullptr;
    for (const JournalRow& row : held_) {
        if (!newest || row.receivedMs >= newest->receivedMs)
            newest = &row;
        if (row.receivedMs < fromMs || row.receivedMs >= toMs)
            continue;
        ++counts.byOutcome[row.outcome];
        auto written = writtenOutcomes_.find(row.id);
        if (written != writtenOutcomes_.end())
            --counts.byOutcome[written->second];
    }
    if (newest)
        counts.newest = *newest;
    return counts;
}

// Called by SQLite after each commit with the pages the write-ahead file
// holds; a smaller count than before means it started over.
int ClaimJournal::CountWalFrames(void* journal, sqlite3*, const char*, int frames)
{
    auto* self = static_cast<ClaimJournal*>(journal);
    if (frames < self->walFrames_)
        self->walCopied_ = 0;
    self->walFrames_ = frames;
    return SQLITE_OK;
}

// On the writer's own connection, which has read the file: a checkpoint on
// a connection that has not does nothing. Passive: a reader keeps the pages
// it still reads, and the writer copies them on a later round. Returns
// whether pages remain to copy.
bool ClaimJournal::CheckpointIfDue()
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    int waiting = walFrames_ - walCopied_;
    // Our WAL checkpointed into a file that replaced ours would spoil it.
    if (!db_ || waiting <= 0 || !FileStillOursLocked())
        return false;
    auto now = std::chrono::steady_clock::now();
    if (waiting < kCheckpointFrames && now - lastCheckpoint_ < kCheckpointEvery)
        return true;
    lastCheckpoint_ = now;
    int frames = 0;
    int copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        Fail("cannot checkpoint the file", rc);
        return false;
    }
    walFrames_ = std::max(frames, 0);
    walCopied_ = std::max(copied, 0);
    return walFrames_ > walCopied_;
}
