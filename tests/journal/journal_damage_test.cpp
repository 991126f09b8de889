// A journal's file damaged, deleted or replaced under a running journal.

#include "journal/claim_journal.h"

#include "claim_journal_fixture.h"
#include "journal/journal_path.h"
#include "journal/journal_reader.h"
#include "journal_claims.h"
#include "test_env.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <mutex>
#include <random>

namespace {

constexpr int kPage = 4096;

class JournalDamageTest : public ClaimJournalTest {
protected:
    void SetUp() override
    {
        SetJournalNoticeHook([this](const std::string& sentence) {
            std::lock_guard<std::mutex> lock(noticesMutex_);
            notices_.push_back(sentence);
        });
    }
    void TearDown() override { SetJournalNoticeHook({}); }

    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> lock(noticesMutex_);
        return notices_;
    }

    // Claims enough for a file of many pages, each finished.
    void WriteFinishedClaims(ClaimJournal& journal, int count)
    {
        for (int i = 0; i < count; ++i)
            FinishedClaim(journal, std::to_string(1000000 + i));
        journal.Flush();
    }

    int64_t FinishedClaim(ClaimJournal& journal, const std::string& rx)
    {
        std::string claim = JournalClaim(rx);
        int64_t id = journal.Begin("socket", "127.0.0.1:5000 a client with a longish name", claim.data(), claim.size());
        journal.Finish(id, "written to the client");
        return id;
    }

    // What the WAL holds goes into the file itself, so that the damage below
    // meets the rows.
    void MoveWalIntoFile()
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(db);
    }

    // Random bytes over eight pages in the middle of the file.
    void DamageTheMiddle()
    {
        std::streamoff size = FileSize();
        ASSERT_GT(size, 32 * kPage);
        Overwrite(size / 2 / kPage * kPage, 8 * kPage);
    }

    // Every page but the first (the file's header) made random.
    void DamageAllButTheFirstPage() { Overwrite(kPage, FileSize() - kPage); }

    std::streamoff FileSize() const
    {
        std::ifstream file(path(), std::ios::binary | std::ios::ate);
        return file.tellg();
    }

    void Overwrite(std::streamoff from, std::streamoff length)
    {
        std::mt19937 random(7);
        std::string bytes(static_cast<size_t>(length), '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(from);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Another connection's write: the journal's connection reads the file
    // afresh rather than from its cache.
    void WriteFromAnotherConnection()
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close_v2(db);
    }

    std::vector<std::string> SetAside() const { return SetAsideJournals(path()); }

    std::vector<std::string> RxOf(const std::vector<JournalRow>& rows) const
    {
        std::vector<std::string> rx;
        for (const JournalRow& row : rows)
            rx.push_back(row.rx);
        return rx;
    }

    std::mutex noticesMutex_;
    std::vector<std::string> notices_;
};

// Bytes overwritten in the middle of the file while claims keep coming: the
// status read finds the damage, the file is set aside, and the claims,
// the one in flight included, go on in a new file.
TEST_F(JournalDamageTest, DamageFoundByAReadSetsTheFileAsideAndTheClaimsGoOn)
{
    ClaimJournal journal(Options());
    WriteFinishedClaims(journal, 3000);
    std::string inFlight = JournalClaim("7000001");
    int64_t flying = journal.Begin("file", "a.clm", inFlight.data(), inFlight.size());
    journal.Flush();
    MoveWalIntoFile();
    DamageTheMiddle();
    FinishedClaim(journal, "7000002");
    journal.Flush();
    int64_t errorsBefore = journal.Errors();

    std::string error;
    bool damaged = false;
    EXPECT_FALSE(TallyJournal(path(), 0, INT64_MAX, error, &damaged));
    ASSERT_TRUE(damaged) << error;
    journal.ReportDamage(path());
    ASSERT_TRUE(WaitFor([&] { return !SetAside().empty() && PathExists(path()); }));

    std::string answer = JournalAnswer('P', "");
    journal.Answered(flying, answer.data(), answer.size());
    journal.Finish(flying, "response file written");
    FinishedClaim(journal, "7000003");
    journal.Flush();
    std::vector<JournalRow> rows = AllRows();
    EXPECT_EQ(RxOf(rows), (std::vector<std::string>{"7000001", "7000003"}));
    EXPECT_EQ(rows.at(0).outcome, "answered");
    ASSERT_EQ(SetAside().size(), 1u);
    EXPECT_GT(journal.Errors(), errorsBefore);
    ASSERT_TRUE(WaitFor([&] { return !Notices().empty(); }));
    EXPECT_NE(Notices().back().find("it is kept as '" + SetAside()[0] + "'"), std::string::npos)
        << Notices().back();
}

// A claim's write that meets the damage is rolled back, and the damage it
// met still sets the file aside; the claim is written to the new file.
TEST_F(JournalDamageTest, DamageMetByAClaimsWriteSetsTheFileAside)
{
    ClaimJournal journal(Options());
    WriteFinishedClaims(journal, 50);
    std::string inFlight = JournalClaim("7000001");
    int64_t flying = journal.Begin("file", "a.clm", inFlight.data(), inFlight.size());
    journal.Flush();
    MoveWalIntoFile();
    DamageAllButTheFirstPage();
    WriteFromAnotherConnection();

    FinishedClaim(journal, "7000002");
    journal.Flush();
    ASSERT_EQ(SetAside().size(), 1u);
    journal.Finish(flying, "response file written");
    journal.Flush();
    EXPECT_EQ(RxOf(AllRows()), (std::vector<std::string>{"7000001", "7000002"}));
    ASSERT_FALSE(Notices().empty());
    EXPECT_NE(Notices().back().find("it is kept as '" + SetAside()[0] + "'"), std::string::npos)
        << Notices().back();
}

// Damage made while Corvane was stopped is found when the file is opened.
TEST_F(JournalDamageTest, AFileDamagedBeforeItIsOpenedIsSetAsideAtOnce)
{
    {
        ClaimJournal before(Options());
        WriteFinishedClaims(before, 3000);
    }
    DamageTheMiddle();
    ClaimJournal journal(Options());
    ASSERT_TRUE(journal.IsOpen());
    ASSERT_EQ(SetAside().size(), 1u);
    EXPECT_GT(journal.Errors(), 0);
    FinishedClaim(journal, "7000004");
    journal.Flush();
    EXPECT_EQ(RxOf(AllRows()), (std::vector<std::string>{"7000004"}));
    ASSERT_FALSE(Notices().empty());
    EXPECT_NE(Notices().back().find("the file is damaged; it is kept as '" + SetAside()[0] + "'"), std::string::npos)
        << Notices().back();
}

// A file deleted or replaced under the journal is noticed at the next look,
// and the claims, the one in flight included, go on in a new file.
TEST_F(JournalDamageTest, AFileDeletedOrReplacedIsNoticedAndANewOneStarted)
{
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
        size_t setAside;
    } cases[] = {
        {"deleted", [](const std::string& path) { std::remove(path.c_str()); }, 0},
        {"replaced",
         [](const std::string& path) {
             std::ofstream(path + ".other") << std::string(8192, 'x');
             std::rename((path + ".other").c_str(), path.c_str());
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& aside : SetAside())
            std::remove(aside.c_str());
        for (const char* companion : {"", "-wal", "-shm"})
            std::remove((path() + companion).c_str());
        ClaimJournal journal(Options());
        WriteFinishedClaims(journal, 3);
        std::string inFlight = JournalClaim("7000005");
        int64_t flying = journal.Begin("file", "a.clm", inFlight.data(), inFlight.size());
        journal.Flush();
        EXPECT_TRUE(journal.CheckFileStillOurs());
        int64_t errorsBefore = journal.Errors();

        c.change(path());
        EXPECT_FALSE(journal.CheckFileStillOurs());
        EXPECT_TRUE(journal.CheckFileStillOurs());
        EXPECT_GT(journal.Errors(), errorsBefore);
        std::vector<std::string> notices = Notices();
        ASSERT_FALSE(notices.empty());
        std::string told = "Claim journal '" + path() + "': the file was " + c.what + " while Corvane wrote it";
        EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                                [&](const std::string& notice) { return notice.starts_with(told); }));
        EXPECT_EQ(SetAside().size(), c.setAside);

        journal.Finish(flying, "response file written");
        FinishedClaim(journal, "7000006");
        journal.Flush();
        EXPECT_EQ(RxOf(AllRows()), (std::vector<std::string>{"7000005", "7000006"}));
    }
}

} // namespace
