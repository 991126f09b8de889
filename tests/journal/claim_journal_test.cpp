#include "journal/claim_journal.h"

#include "claim_journal_fixture.h"
#include "base/general_log.h"
#include "journal/journal_reader.h"
#include "journal_claims.h"
#include "test_env.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

TEST_F(ClaimJournalTest, OneRowPerOutcome)
{
    {
        ClaimJournal journal(Options());
        ASSERT_TRUE(journal.IsOpen());
        std::string paid = JournalClaim("0000001"), rejected = JournalClaim("0000002"), local = JournalClaim("0000003");
        int64_t a = journal.Begin("socket", "127.0.0.1:5000", paid.data(), paid.size());
        int64_t b = journal.Begin("file", "claim2.clm", rejected.data(), rejected.size());
        int64_t c = journal.Begin("socket", "127.0.0.1:5001", local.data(), local.size());
        journal.Flush();
        EXPECT_EQ(AllRows().size(), 3u);
        EXPECT_EQ(AllRows()[0].outcome, "pending");
        journal.SetRoute(a, "switch.example:6670 TLS");
        now_ += 120;
        std::string paidAnswer = JournalAnswer('P', ""), rejectedAnswer = JournalAnswer('R', "7588");
        journal.Answered(a, paidAnswer.data(), paidAnswer.size());
        journal.Finish(a, "written to the client");
        journal.Answered(b, rejectedAnswer.data(), rejectedAnswer.size());
        journal.CountFailedPass(b);
        journal.Finish(b, "response file written");
        journal.AnsweredLocally(c, "TUQ07");
        journal.Finish(c, "written to the client");
        journal.Flush();
    }
    std::vector<JournalRow> rows = AllRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].outcome, "answered");
    EXPECT_EQ(rows[0].statuses, "P");
    EXPECT_EQ(rows[0].route, "switch.example:6670 TLS");
    EXPECT_EQ(rows[0].latencyMs, 120);
    EXPECT_EQ(rows[0].rx, "0000001");
    EXPECT_EQ(rows[0].bin, "610066");
    EXPECT_EQ(rows[1].statuses, "R");
    EXPECT_EQ(rows[1].rejectCodes, "75 88");
    EXPECT_EQ(rows[1].failedPasses, 1);
    EXPECT_EQ(rows[1].delivery, "response file written");
    EXPECT_EQ(rows[2].outcome, "local");
    EXPECT_EQ(rows[2].reply, "TUQ07");

    // Nothing of the patient or cardholder reaches the file.
    std::string bytes = ReadWholeFile(path()) + ReadWholeFile(path() + "-wal");
    for (const char* secret : {"CARDHOLDER77", "JOHNATHAN", "SMITHERSON", "19600101", "PATIENTNAME", "D9150"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(ClaimJournalTest, ClaimsLeftAtTheSwitchBecomeUnknownAtTheNextStart)
{
    {
        ClaimJournal crashed(Options());
        std::string claim = JournalClaim("0004711");
        crashed.Begin("socket", "127.0.0.1:5000", claim.data(), claim.size());
        crashed.Flush();
    }
    ClaimJournal next(Options());
    std::vector<JournalRow> left = next.ResolveLeftPending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rx, "0004711");
    EXPECT_EQ(AllRows()[0].outcome, "unknown");
    EXPECT_TRUE(next.ResolveLeftPending().empty());
}

TEST_F(ClaimJournalTest, AFolderThatIsAFileFailsNoClaimAndIsLoggedOnce)
{
    std::string log = home_.path() + "/log.txt";
    SetLogSettings({true, log, false, false, ""});
    std::ofstream(home_.path() + "/blocked") << "not a folder";
    JournalOptions options = Options();
    options.path = home_.path() + "/blocked/journal/Test.sqlite3";
    ClaimJournal journal(options);
    EXPECT_FALSE(journal.IsOpen());
    std::string claim = JournalClaim("1");
    for (int i = 0; i < 3; ++i) {
        int64_t id = journal.Begin("socket", "peer", claim.data(), claim.size());
        journal.Finish(id, "written to the client");
        now_ += 2 * 60 * 1000;  // past the wait before the next try
        journal.Flush();
    }
    SetLogSettings({});
    std::vector<std::string> lines = SplitLines(ReadWholeFile(log));
    EXPECT_EQ(lines.size(), 1u) << ReadWholeFile(log);
}

// A writer that falls far behind bounds what waits for it: later claims go
// unrecorded, said once, and the claims already noted are all written.
TEST_F(ClaimJournalTest, AWriterFarBehindTurnsLaterClaimsAway)
{
    std::string log = home_.path() + "/log.txt";
    SetLogSettings({true, log, false, false, ""});
    JournalOptions options = Options();
    options.maxWaitingSteps = 3;
    ClaimJournal journal(options);
    std::string claim = JournalClaim("1");
    std::vector<int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(journal.Begin("socket", "peer", claim.data(), claim.size()));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 0, 0}));
    journal.Flush();
    EXPECT_EQ(AllRows().size(), 3u);
    EXPECT_EQ(journal.Errors(), 1);
    EXPECT_NE(journal.Begin("socket", "peer", claim.data(), claim.size()), 0);
    SetLogSettings({});
    EXPECT_NE(ReadWholeFile(log).find("claims that arrived meanwhile were not recorded"), std::string::npos);
}

TEST_F(ClaimJournalTest, ACorruptFileIsSetAsideAndANewOneStarted)
{
    QDir().mkpath(QString::fromStdString(home_.path() + "/state/journal"));
    std::ofstream(path()) << std::string(8192, 'x');
    ClaimJournal journal(Options());
    ASSERT_TRUE(journal.IsOpen());
    std::string claim = JournalClaim("0000009");
    journal.Begin("file", "a.clm", claim.data(), claim.size());
    journal.Flush();
    EXPECT_EQ(AllRows().size(), 1u);
    QDir folder(QString::fromStdString(home_.path() + "/state/journal"));
    EXPECT_EQ(folder.entryList({"Test.sqlite3.corrupt-*"}, QDir::Files).size(), 1);
}

TEST_F(ClaimJournalTest, OldRowsGoOnceADay)
{
    ClaimJournal journal([this] {
        JournalOptions options = Options();
        options.days = 2;
        return options;
    }());
    std::string claim = JournalClaim("1");
    for (int day = 0; day < 4; ++day) {
        int64_t id = journal.Begin("socket", "peer", claim.data(), claim.size());
        journal.Finish(id, "written to the client");
        journal.Flush();
        now_ += kDayMs;
    }
    // Now: four days after the first row, three after the second.
    EXPECT_EQ(journal.PruneIfDue(), 2);
    EXPECT_EQ(AllRows().size(), 2u);
    now_ += kDayMs / 48;
    int64_t id = journal.Begin("socket", "peer", claim.data(), claim.size());
    journal.Finish(id, "written to the client");
    journal.Flush();
    EXPECT_EQ(journal.PruneIfDue(), 0);  // the same day
    now_ += kDayMs;
    EXPECT_EQ(journal.PruneIfDue(), 2);
    EXPECT_EQ(AllRows().size(), 1u);
}

// The file is its owner's, or also its group's for a service, whatever the
// umask, and so is one started after a damaged file was set aside; a
// service's write-ahead files stay when it closes, for readers that may not
// make them.
TEST_F(ClaimJournalTest, WhoMayReadTheFile)
{
    const struct {
        bool groupMayRead;
        mode_t umask;
        mode_t mode;
    } cases[] = {{false, 022, 0600}, {true, 077, 0640}};
    for (const auto& c : cases) {
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(c.groupMayRead ? "the group's" : "the owner's") + (damaged ? ", damaged" : ""));
            std::filesystem::remove_all(home_.path() + "/state/journal");
            if (damaged) {
                QDir().mkpath(QString::fromStdString(home_.path() + "/state/journal"));
                std::ofstream(path()) << std::string(8192, 'x');
            }
            const mode_t oldMask = ::umask(c.umask);
            {
                JournalOptions options = Options();
                options.groupMayRead = c.groupMayRead;
                ClaimJournal journal(options);
                ASSERT_TRUE(journal.IsOpen());
                std::string claim = JournalClaim("0000001");
                journal.Begin("file", "a.clm", claim.data(), claim.size());
                journal.Flush();
                for (const char* companion : {"", "-wal", "-shm"}) {
                    struct stat info {};
                    ASSERT_EQ(::stat((path() + companion).c_str(), &info), 0) << companion;
                    EXPECT_EQ(info.st_mode & 0777, c.mode) << companion;
                }
            }
            ::umask(oldMask);
            EXPECT_EQ(PathExists(path() + "-wal"), c.groupMayRead);
            EXPECT_EQ(PathExists(path() + "-shm"), c.groupMayRead);
            EXPECT_EQ(AllRows().size(), 1u);
        }
    }
}

TEST_F(ClaimJournalTest, WalFilePassesIntegrityCheck)
{
    ClaimJournal journal(Options());
    std::string claim = JournalClaim("1");
    journal.Begin("socket", "peer", claim.data(), claim.size());
    journal.Flush();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

} // namespace

namespace {

// After a reload: claims in flight stay in the old file as unknown, new
// claims go to the new file, and a journal switched off records nothing.
TEST_F(ClaimJournalTest, ReconfigureMovesNewClaimsAndSwitchesOff)
{
    ClaimJournal journal(Options());
    std::string claim = JournalClaim("0000005");
    int64_t inFlight = journal.Begin("socket", "peer", claim.data(), claim.size());
    journal.Flush();
    std::string moved = home_.path() + "/state/journal/Moved.sqlite3";
    journal.Reconfigure(true, moved, 30);
    journal.Finish(inFlight, "written to the client");
    int64_t next = journal.Begin("file", "b.clm", claim.data(), claim.size());
    journal.Finish(next, "response file written");
    journal.Flush();

    std::vector<JournalRow> old = AllRows();
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].outcome, "unknown");
    EXPECT_EQ(old[0].delivery, "not followed: the journal moved to '" + moved + "'");
    std::string error;
    auto rows = ReadJournalRows(moved, 0, INT64_MAX, error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].detail, "b.clm");

    journal.Reconfigure(false, moved, 30);
    EXPECT_EQ(journal.Begin("file", "c.clm", claim.data(), claim.size()), 0);
    journal.Reconfigure(true, moved, 30);
    EXPECT_NE(journal.Begin("file", "d.clm", claim.data(), claim.size()), 0);
}

}  // namespace

namespace {

// The relay hands its rows over and goes on: the writer thread writes them
// in the order they were handed over, without a flush.
TEST_F(ClaimJournalTest, HandedOverRowsReachTheFileInTheirOrder)
{
    ClaimJournal journal(Options());
    std::string claim = JournalClaim("0000042"), answer = JournalAnswer('P', "");
    int64_t id = journal.Begin("socket", "peer", claim.data(), claim.size());
    journal.HandOver();
    ASSERT_TRUE(WaitFor([&] { return AllRows().size() == 1; }, 30));
    EXPECT_EQ(AllRows()[0].outcome, "pending");
    journal.Answered(id, answer.data(), answer.size());
    journal.Finish(id, "written to the client");
    journal.HandOver();
    ASSERT_TRUE(WaitFor([&] { return AllRows()[0].delivery == "written to the client"; }, 30));
    EXPECT_EQ(AllRows()[0].outcome, "answered");
    EXPECT_EQ(AllRows()[0].rx, "0000042");
}

// Rows the file could not take wait, each claim's latest state only, and
// are written once it can: a claim begun and finished meanwhile is one
// finished row that the next start does not list.
TEST_F(ClaimJournalTest, RowsHeldWhileTheFileCannotBeOpenedAreWrittenLater)
{
    std::string blocker = home_.path() + "/state/journal";
    QDir().mkpath(QString::fromStdString(home_.path() + "/state"));
    std::ofstream(blocker) << "not a folder";
    ClaimJournal journal(Options());
    ASSERT_FALSE(journal.IsOpen());
    std::string claim = JournalClaim("0000007"), answer = JournalAnswer('R', "75");
    int64_t finished = journal.Begin("socket", "peer", claim.data(), claim.size());
    int64_t open = journal.Begin("file", "a.clm", claim.data(), claim.size());
    journal.HandOver();
    journal.Flush();
    journal.Answered(finished, answer.data(), answer.size());
    journal.Finish(finished, "written to the client");
    journal.Flush();

    std::remove(blocker.c_str());
    now_ += 2 * 60 * 1000;  // past the wait before the next try
    journal.Flush();
    ASSERT_TRUE(journal.IsOpen());
    std::vector<JournalRow> rows = AllRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, finished);
    EXPECT_EQ(rows[0].outcome, "answered");
    EXPECT_EQ(rows[0].rejectCodes, "75");
    EXPECT_EQ(rows[1].id, open);
    EXPECT_EQ(rows[1].outcome, "pending");

    journal.Finish(open, "response file written");
    journal.Flush();
    ClaimJournal next(Options());
    EXPECT_TRUE(next.ResolveLeftPending().empty());
    EXPECT_EQ(AllRows()[0].outcome, "answered");
    EXPECT_EQ(AllRows()[1].outcome, "unknown");
    EXPECT_EQ(AllRows()[1].delivery, "response file written");
}

}  // namespace

namespace {

// A file from before the pending index went: its index goes, its pending
// row is still found at start.
TEST_F(ClaimJournalTest, AFileWithThePendingIndexLosesItAndStillListsItsPendingRows)
{
    {
        ClaimJournal crashed(Options());
        std::string claim = JournalClaim("0000031");
        crashed.Begin("socket", "peer", claim.data(), claim.size());
        crashed.Flush();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    const char* oldIndex = "CREATE INDEX claims_pending ON claims(outcome) WHERE outcome = 'pending'";
    ASSERT_EQ(sqlite3_exec(db, oldIndex, nullptr, nullptr, nullptr), SQLITE_OK);

    ClaimJournal next(Options());
    std::vector<JournalRow> left = next.ResolveLeftPending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rx, "0000031");
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'claims_pending'", -1, &statement,
                       nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

}  // namespace

namespace {

// A claim noted from beginning to end, its answer with status and codes.
int64_t FinishedClaim(ClaimJournal& journal, const std::string& rx, char status, const std::string& codes)
{
    std::string claim = JournalClaim(rx), answer = JournalAnswer(status, codes);
    int64_t id = journal.Begin("file", rx + ".clm", claim.data(), claim.size());
    journal.Answered(id, answer.data(), answer.size());
    journal.Finish(id, "response file written");
    return id;
}

// Another program (a backup, an administrator's sqlite3) holding the file's
// lock holds no claim up: each flush returns with its rows kept in memory,
// counted and said, and the writer writes them once the lock is free,
// without another claim.
TEST_F(ClaimJournalTest, ALockAnotherProgramHoldsKeepsTheRowsInMemoryUntilItIsFree)
{
    ClaimJournal journal(Options());
    ASSERT_TRUE(journal.IsOpen());
    std::string first = JournalClaim("0000001");
    int64_t begun = journal.Begin("file", "0000001.clm", first.data(), first.size());
    journal.Flush();
    ASSERT_EQ(AllRows().size(), 1u);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string answer = JournalAnswer('P');
    journal.Answered(begun, answer.data(), answer.size());
    journal.Finish(begun, "response file written");
    journal.Flush();
    for (const char* rx : {"0000002", "0000003"}) {
        FinishedClaim(journal, rx, 'R', "75");
        journal.Flush();
    }
    std::vector<JournalRow> rows = AllRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "pending");
    EXPECT_NE(journal.LastError().text.find("database is locked"), std::string::npos) << journal.LastError().text;
    std::string error;
    std::optional<JournalTally> tally = TallyWithHeldRows(journal, 0, INT64_MAX, error);
    ASSERT_TRUE(tally) << error;
    EXPECT_EQ(tally->byOutcome, (std::map<std::string, int>{{"answered", 3}}));
    ASSERT_TRUE(tally->lastClaim);
    EXPECT_EQ(tally->lastClaim->rx, "0000003");

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(WaitFor([&] { return AllRows().size() == 3; }, 30));
    rows = AllRows();
    EXPECT_EQ(rows[0].outcome, "answered");
    EXPECT_EQ(rows[0].statuses, "P");
    EXPECT_EQ(rows[2].rx, "0000003");
    EXPECT_EQ(rows[2].rejectCodes, "75");
}

// A journal whose folder could not be opened at start (not mounted yet):
// the rows kept meanwhile reach the file once it can be opened, without
// another claim, under ids the file had not used; an earlier run's rows
// stay as they were, and a claim still in flight keeps its row.
TEST_F(ClaimJournalTest, RowsKeptBeforeALateOpenLeaveTheFilesEarlierRowsAlone)
{
    {
        ClaimJournal earlier(Options());
        for (const char* rx : {"0000011", "0000012", "0000013"})
            FinishedClaim(earlier, rx, 'P', "");
        earlier.Flush();
    }
    std::vector<JournalRow> before = AllRows();
    ASSERT_EQ(before.size(), 3u);

    std::string folder = home_.path() + "/state/journal";
    ASSERT_EQ(std::rename(folder.c_str(), (folder + ".away").c_str()), 0);
    std::ofstream(folder) << "not mounted yet";
    ClaimJournal journal(Options());
    ASSERT_FALSE(journal.IsOpen());
    for (const char* rx : {"0000021", "0000022"}) {
        FinishedClaim(journal, rx, 'R', "7075");
        journal.Flush();
    }
    std::string claim = JournalClaim("0000023");
    int64_t inFlight = journal.Begin("socket", "peer", claim.data(), claim.size());
    journal.Flush();

    ASSERT_EQ(std::remove(folder.c_str()), 0);
    ASSERT_EQ(std::rename((folder + ".away").c_str(), folder.c_str()), 0);
    now_ += 2 * 60 * 1000;  // past the wait before the next try
    ASSERT_TRUE(WaitFor([&] { return AllRows().size() == 6; }, 30));
    std::string answer = JournalAnswer('P');
    journal.Answered(inFlight, answer.data(), answer.size());
    journal.Finish(inFlight, "written to the client");
    journal.Flush();

    std::vector<JournalRow> rows = AllRows();
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].id, before[i].id);
        EXPECT_EQ(rows[i].rx, before[i].rx);
        EXPECT_EQ(rows[i].statuses, "P");
        EXPECT_EQ(rows[i].rejectCodes, "");
        EXPECT_EQ(rows[i].delivery, before[i].delivery);
    }
    std::vector<std::string> later;
    for (size_t i = before.size(); i < rows.size(); ++i) {
        EXPECT_GT(rows[i].id, before.back().id);
        later.push_back(rows[i].rx + " " + rows[i].statuses + " " + rows[i].rejectCodes);
    }
    EXPECT_EQ(later, (std::vector<std::string>{"0000021 R 70 75", "0000022 R 70 75", "0000023 P "}));
    EXPECT_EQ(rows[5].delivery, "written to the client");
}

// Claims one at a time, each its own commit, as at a pharmacy: the writer's
// checkpoints carry the rows into the main file and the write-ahead file
// stays within its limit.
TEST_F(ClaimJournalTest, TheWriteAheadFileStaysSmallWhileClaimsCommitOneByOne)
{
    constexpr std::uintmax_t kWalLimit = 4 * 1024 * 1024;
    ClaimJournal journal(Options());
    for (int i = 0; i < 2000; ++i) {
        FinishedClaim(journal, std::to_string(1000000 + i), 'P', "");
        journal.Flush();
    }
    EXPECT_LT(std::filesystem::file_size(path() + "-wal"), kWalLimit);
    // An empty file is one page of 4 KB.
    EXPECT_GT(std::filesystem::file_size(path()), 64u * 1024);
    EXPECT_EQ(AllRows().size(), 2000u);
}

}  // namespace
