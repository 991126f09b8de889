/*
 * Builds the status document in process from a DispatchController while a second SQLite connection
 * holds the journal file in an exclusive transaction. It checks that the claim written through the
 * journal still counts for today, and that the lock error is shown as the last error.
 */
#include "app/service_status.h"

#include "app/dispatch_controller.h"
#include "app/headless_view.h"
#include "journal_claims.h"
#include "recording_notifier.h"
#include "test_env.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// While another program holds the journal's file locked, the claims the
// journal keeps in memory count for today and its error is the last one.
TEST(ServiceStatusTest, AJournalFileHeldLockedGivesTheErrorAndTheClaimsKept)
{
    TestHome home;
    const std::string path = home.path() + "/journal.sqlite3";
    TestJournal journal(path);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The exclusive transaction keeps the journal's own BEGIN IMMEDIATE from succeeding until the
    // COMMIT at the end.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string claim = JournalClaim("0000051"), answer = JournalAnswer('P');
    const int64_t id = journal.Journal().Begin("file", "a.clm", claim.data(), claim.size());
    journal.Journal().Answered(id, answer.data(), answer.size());
    journal.Journal().Finish(id, "response file written");
    // The flush meets the lock, so the claim is kept only in memory.
    journal.Journal().Flush();

    HeadlessView shown;
    RecordingNotifier notifier;
    DispatchController controller(shown, notifier);
    const QJsonObject document = ServiceStatus(controller, false).Document();
    // No row reached the file, so the counts below must come from memory.
    EXPECT_TRUE(journal.Rows().empty());
    EXPECT_EQ(document["today"].toObject(), (QJsonObject{{"claims", 1}, {"answered", 1}}));
    EXPECT_EQ(document["lastClaim"].toObject()["outcome"].toString(), "answered");
    const std::string lines = StatusLines(document);
    const std::string error = "Claim journal '" + path + "': cannot run \"BEGIN IMMEDIATE\": database is locked\n";
    EXPECT_NE(lines.find("Last error:     "), std::string::npos) << lines;
    EXPECT_NE(lines.find(error), std::string::npos) << lines;
    // Ends the other connection's transaction before the journal is destroyed.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

}  // namespace
