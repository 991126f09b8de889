/*
 * Tests ClaimRecorder, which writes one journal row per claim and counts the claim in the process
 * claim counters. The fixture gives each test a temporary home with its own journal database. A
 * recorder is begun with a source, a detail text and the claim bytes, learns the answer, and is
 * finished with a delivery note; Flush writes the row, which TestJournal reads back.
 */
#include "relay/claim_recorder.h"

#include "journal_claims.h"
#include "reject/error_catalogue.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

class ClaimRecorderTest : public ::testing::Test {
protected:
    TestHome home;
    // Members are built in declaration order, so home exists before the journal path inside it is
    // used.
    TestJournal journal{home.path() + "/journal.sqlite3"};
};

// What came back through the relay is the switch's answer or the relay's
// own reply; after the finish nothing more is recorded.
TEST_F(ClaimRecorderTest, RowAndCountOfAClaimThroughTheRelay)
{
    struct Case {
        std::string response;
        std::string outcome;
        std::string reply;
    };
    const Case cases[] = {
        {JournalAnswer('P'), "answered", ""},
        {ErrorReplyText(ErrorReplyFor(ErrorReply::ProcessorUnavailable), "SYS1"), "local", "TUQ07"},
    };
    for (const Case& c : cases) {
        const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
        ClaimRecorder recorder;
        std::string claim = JournalClaim("0000123");
        recorder.Begin(ClaimSource::Serial, "COM1 profile 0", claim.data(), claim.size());
        recorder.AnsweredThroughRelay(c.response);
        recorder.Finish("acknowledged on the serial line");
        // The second Finish and the failed pass after it must leave the row as the first Finish
        // made it: same delivery and failedPasses still 0.
        recorder.Finish("a second finish changes nothing");
        recorder.CountFailedPass();
        recorder.Flush();

        std::vector<JournalRow> rows = journal.Rows();
        ASSERT_FALSE(rows.empty());
        const JournalRow& row = rows.back();
        // SetRoute is never called here, so the route is expected as "none".
        const std::string expected[] = {"serial", "COM1 profile 0", "none", c.outcome, c.reply,
                                        "acknowledged on the serial line"};
        const std::string recorded[] = {row.source, row.detail, row.route, row.outcome, row.reply, row.delivery};
        EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(recorded)))
            << row.source << " | " << row.detail << " | " << row.route << " | " << row.outcome << " | "
            << row.reply << " | " << row.delivery;
        EXPECT_EQ(row.failedPasses, 0);
        ExpectCountedOnce(before, ClaimSource::Serial, c.outcome, c.reply);
    }
}

TEST_F(ClaimRecorderTest, ARecorderNeverBegunRecordsNothing)
{
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    ClaimRecorder recorder;
    recorder.SetRoute("modem");
    recorder.AnsweredLocally("TUQ06");
    recorder.Finish("written to the client");
    // The journal is flushed directly, because a recorder that never began has no row of its own
    // to write.
    journal.Journal().Flush();
    EXPECT_TRUE(journal.Rows().empty());
    // Each source is checked under outcome "none", so no counter moved for any source.
    for (ClaimSource source : kClaimSources)
        ExpectCountedOnce(before, source, "none", "");
}

}  // namespace
