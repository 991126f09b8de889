/*
 * Checks the reading side against rows a ClaimJournal itself wrote, with the fixture's now_ moved
 * by hand so receive times and latencies are known. One test feeds the same two rows to the CSV
 * export, the aligned listing and the day report. The other tallies one day by outcome with
 * TallyJournal and checks that a missing file fails with a message.
 */
#include "journal/journal_reader.h"

#include "claim_journal_fixture.h"
#include "journal_claims.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The rows come from a journal written as Corvane writes it.
using JournalReaderTest = ClaimJournalTest;

TEST_F(JournalReaderTest, ListingsAndReport)
{
    {
        ClaimJournal journal(Options());
        std::string one = JournalClaim("0000001"), two = JournalClaim("0000002");
        int64_t a = journal.Begin("socket", "10.0.0.5:4000", one.data(), one.size());
        journal.SetRoute(a, "host1:6670 TLS");
        std::string answer = JournalAnswer('R', "75");
        journal.Answered(a, answer.data(), answer.size());
        // Moving now_ by 40 between Begin and Finish gives this claim a latency of 40 ms. The
        // second claim then begins at kStart + 40 and finishes 60 ms later, so the report sees
        // latencies 40 and 60.
        now_ += 40;
        journal.Finish(a, "written to the client");
        int64_t b = journal.Begin("file", "b,c.clm", two.data(), two.size());
        journal.SetRoute(b, "host2:6670 TLS");
        journal.AnsweredLocally(b, "TUQ06");
        now_ += 60;
        journal.Finish(b, "response file written");
        journal.Flush();
    }
    std::vector<JournalRow> rows = AllRows();
    std::string received = LocalTimeText(kStart);
    // The detail b,c.clm holds a comma and so is quoted. The local reply leaves status and reject
    // codes empty and fills the reply column instead.
    EXPECT_EQ(JournalCsv(rows),
              "received,source,detail,bin,version,transaction,provider,rx,route,outcome,status,reject_codes,reply,"
              "latency_ms\n"
                  + received + ",socket,10.0.0.5:4000,610066,51,B1,1234567890,0000001,host1:6670 TLS,answered,R,75,,40\n"
                  + LocalTimeText(kStart + 40)
                  + ",file,\"b,c.clm\",610066,51,B1,1234567890,0000002,host2:6670 TLS,local,,,TUQ06,60\n");
    std::vector<std::string> lines = SplitLines(JournalLines(rows));
    ASSERT_EQ(lines.size(), 3u);
    // The listing pads its columns, so the header's source and each row's source value start at
    // the same offset.
    EXPECT_EQ(lines[0].find("source"), lines[1].find("socket"));
    EXPECT_EQ(lines[1].find("socket"), lines[2].find("file"));
    std::string report = JournalReport(rows, "2026-12-09");
    EXPECT_NE(report.find("Claims on 2026-12-09: 2\n"), std::string::npos) << report;
    EXPECT_NE(report.find("By source: file 1, socket 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Local replies: TUQ06 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Commonest reject codes: 75 1\n"), std::string::npos) << report;
    // With two latencies, 40 and 60, p50 is 40, and both p95 and max are 60.
    EXPECT_NE(report.find("Latency: p50 40 ms, p95 60 ms, max 60 ms\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Route changed host: 1 times\n"), std::string::npos) << report;
}

// --status counts one day's claims by outcome and names the latest claim.
TEST_F(JournalReaderTest, TallyCountsADayByOutcomeAndFindsTheLastClaim)
{
    {
        ClaimJournal journal(Options());
        std::string claim = JournalClaim("0000001");
        std::string answer = JournalAnswer('P', "");
        int64_t paid = journal.Begin("socket", "10.0.0.5:4000", claim.data(), claim.size());
        journal.Answered(paid, answer.data(), answer.size());
        journal.Finish(paid, "written to the client");
        int64_t local = journal.Begin("file", "a.clm", claim.data(), claim.size());
        journal.AnsweredLocally(local, "TUQ07");
        journal.Finish(local, "response file written");
        // Begun and never finished, this claim counts as pending.
        journal.Begin("socket", "10.0.0.5:4001", claim.data(), claim.size());
        // Moved a whole day on, the serial claim falls outside [kStart, kStart + kDayMs) and is
        // missing from byOutcome. Yet it is still the last claim the tally names.
        now_ += kDayMs;
        int64_t nextDay = journal.Begin("serial", "COM1", claim.data(), claim.size());
        journal.AnsweredLocally(nextDay, "TUQ06");
        journal.Finish(nextDay, "written to the port");
        journal.Flush();
    }
    std::string error;
    std::optional<JournalTally> tally = TallyJournal(path(), kStart, kStart + kDayMs, error);
    ASSERT_TRUE(tally) << error;
    EXPECT_EQ(tally->byOutcome, (std::map<std::string, int>{{"answered", 1}, {"local", 1}, {"pending", 1}}));
    ASSERT_TRUE(tally->lastClaim);
    EXPECT_EQ(tally->lastClaim->source, "serial");
    EXPECT_EQ(tally->lastClaim->reply, "TUQ06");

    // A path with no file is an error, not an empty tally.
    EXPECT_FALSE(TallyJournal(path() + ".none", 0, INT64_MAX, error));
    EXPECT_NE(error.find("there is no claim journal"), std::string::npos) << error;
}

}  // namespace
