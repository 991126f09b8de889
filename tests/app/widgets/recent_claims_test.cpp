/*
 * Tests RecentClaims, the list of journalled claims and the label counting today's claims. The
 * fixture writes claims through a ClaimJournal whose clock is the fixture's now field, so a test
 * can place claims on another day and step the time between calls. The view gets the journal path
 * through a lambda, so changing path changes the file read by the next Refresh.
 */
#include "app/widgets/recent_claims.h"

#include "journal_claims.h"
#include "test_env.h"

#include <QLabel>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

class RecentClaimsTest : public ::testing::Test {
protected:
    RecentClaimsTest()
    {
        JournalOptions options;
        options.path = path;
        // The journal's clock reads now, so Add's steps set the times it records.
        options.clock = [this] { return now; };
        journal = std::make_unique<ClaimJournal>(options);
    }

    void Add(const std::string& rx, const std::string& answer, const std::string& localReply = "")
    {
        std::string claim = JournalClaim(rx);
        int64_t id = journal->Begin("socket", "127.0.0.1:4000", claim.data(), claim.size());
        // Each claim takes 25 ms from Begin to answer; the list shows it as "25" in column 6.
        now += 25;
        // An empty local reply means the claim got the given answer; otherwise it was answered
        // locally with that reply.
        if (localReply.empty())
            journal->Answered(id, answer.data(), answer.size());
        else
            journal->AnsweredLocally(id, localReply);
        journal->Finish(id, "written to the client");
        // Flushed so the next Refresh reads the claim from the file.
        journal->Flush();
    }

    QString Cell(int row, int column) const { return view.List()->topLevelItem(row)->text(column); }

    TestHome home;
    std::string path = home.path() + "/journal.sqlite3";
    int64_t now = SystemClockMs();
    std::unique_ptr<ClaimJournal> journal;
    // Declared after path, so its lambda reads the current path at each Refresh.
    RecentClaims view{[this] { return path; }};
};

TEST_F(RecentClaimsTest, NewestFirstWithTodaysCounts)
{
    now -= kDayMs;  // yesterday: listed, not counted
    Add("0000001", JournalAnswer('P'));
    now += kDayMs;
    Add("0000002", JournalAnswer('P'));
    Add("0000003", JournalAnswer('R', "7588"));
    Add("0000004", "", "TUQ07");
    view.Refresh();

    ASSERT_EQ(view.List()->topLevelItemCount(), 4);
    // Newest first: the last claim added, 0000004, is row 0 and yesterday's 0000001 is row 3.
    EXPECT_EQ(Cell(0, 3), "0000004");
    EXPECT_EQ(Cell(0, 4), "local");
    EXPECT_EQ(Cell(0, 5), "TUQ07");
    EXPECT_EQ(Cell(1, 1), "socket");
    EXPECT_EQ(Cell(1, 2), "610066");
    EXPECT_EQ(Cell(1, 4), "answered R (75 88)");
    EXPECT_EQ(Cell(1, 6), "25");
    EXPECT_EQ(Cell(3, 3), "0000001");
    // Only today's three claims count, one of each kind; yesterday's is listed but not counted.
    EXPECT_EQ(view.TodayLabel()->text(), "Today: 3 claims, 1 paid, 1 rejected, 1 local replies");
}

TEST_F(RecentClaimsTest, ShowsTheLastHundredAndNothingWithoutAJournal)
{
    for (int i = 0; i < RecentClaims::kShown + 5; ++i)
        Add(std::to_string(1000000 + i), JournalAnswer('P'));
    view.Refresh();
    ASSERT_EQ(view.List()->topLevelItemCount(), RecentClaims::kShown);
    // Of kShown + 5 claims only the newest kShown are listed; row 0 is the last added, 1000000 +
    // kShown + 4.
    EXPECT_EQ(Cell(0, 3), QString::number(1000000 + RecentClaims::kShown + 4));

    // A journal file that does not exist gives an empty list and zero counts.
    path = home.path() + "/none.sqlite3";
    view.Refresh();
    EXPECT_EQ(view.List()->topLevelItemCount(), 0);
    EXPECT_EQ(view.TodayLabel()->text(), "Today: 0 claims, 0 paid, 0 rejected, 0 local replies");
}

}  // namespace
