/*
 * Runs the built corvane program as a child process in a test home and checks its journal
 * commands, --journal (also with --csv) and --report. Each test first writes or plants journal
 * files through ClaimJournal, closing the journal before the child reads it. It then asserts on
 * the exit code and on the text written to standard output and standard error. The last test calls
 * ParseWhen directly.
 */
#include "app/journal_command.h"

#include "journal/claim_journal.h"
#include "journal/journal_path.h"
#include "test_env.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>

namespace {

struct Ended {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Starts corvane with args, waits up to 60 seconds, and returns its exit code together with
// everything it wrote to both streams.
Ended Corvane(const QStringList& args)
{
    QProcess process;
    process.start(QString::fromStdString(ProgramPath("corvane")), args);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(JournalCommandTest, NoJournalEndsWithOneAndASentence)
{
    TestHome home;
    Ended run = Corvane({"/config", "Pharmacy", "--journal"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no claim journal can be read for the configuration 'Pharmacy'"), std::string::npos)
        << run.err;
    // With no configuration named, --report in the empty home also ends with 1.
    EXPECT_EQ(Corvane({"--report"}).exitCode, 1);
}

TEST(JournalCommandTest, ListsTodaysClaimsAsCsvAndReportsTheDay)
{
    TestHome home;
    {
        JournalOptions options;
        options.path = DefaultJournalPath("Pharmacy");
        ClaimJournal journal(options);
        // The fields are laid end to end; the CSV row below reads back bin 610066, version 51,
        // transaction B1 and provider 1234567890 from them.
        std::string claim = "610066" "51" "B1" "PCN1234567" "1" "01" "1234567890     " "20261209" "SOFTWARE01";
        int64_t id = journal.Begin("socket", "10.0.0.5:4000", claim.data(), claim.size());
        journal.AnsweredLocally(id, "TUQ07");
        journal.Finish(id, "written to the client");
        // This claim is begun but never finished, so its row shows the outcome pending.
        int64_t left = journal.Begin("file", "a.clm", claim.data(), claim.size());
        (void)left;
        journal.Flush();
    }
    Ended csv = Corvane({"/config", "Pharmacy", "--journal", "--csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<std::string> lines = SplitLines(csv.out);
    ASSERT_EQ(lines.size(), 3u) << csv.out;
    EXPECT_EQ(lines[0], "received,source,detail,bin,version,transaction,provider,rx,route,outcome,status,"
                        "reject_codes,reply,latency_ms");
    EXPECT_NE(lines[1].find(",socket,10.0.0.5:4000,610066,51,B1,1234567890,,none,local,,,TUQ07,"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(",file,a.clm,"), std::string::npos);
    EXPECT_NE(lines[2].find(",pending,"), std::string::npos);

    Ended report = Corvane({"/config", "Pharmacy", "--report"});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    // Both claims are counted: the finished one and the pending one.
    EXPECT_NE(report.out.find(": 2\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("Local replies: TUQ07 1\n"), std::string::npos) << report.out;
}

// Both name the file they read and the damaged files set aside from it,
// whose claims they do not show.
TEST(JournalCommandTest, NamesTheFileReadAndTheFilesSetAside)
{
    TestHome home;
    const std::string path = DefaultJournalPath("Pharmacy");
    {
        JournalOptions options;
        options.path = path;
        ClaimJournal journal(options);
    }
    const std::string aside = path + ".corrupt-20261209T080000Z";
    std::ofstream(aside) << "x";
    for (const char* command : {"--journal", "--report"}) {
        Ended run = Corvane({"/config", "Pharmacy", command});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("corvane: reading the claim journal '" + path + "'\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("corvane: a damaged claim journal was set aside as '" + aside
                               + "'; its claims are not read here\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST(JournalCommandTest, WhenIsADayOrAMinuteInLocalTime)
{
    ASSERT_TRUE(ParseWhen("2026-12-09", false));
    // Results are in milliseconds: 01:30 lies 90 × 60 × 1000 = 5,400,000 after the start of the
    // day.
    EXPECT_EQ(*ParseWhen("2026-12-09T01:30", false) - *ParseWhen("2026-12-09", false), 90 * 60 * 1000);
    // Passing true gives the end of the day, 86,400,000 milliseconds after its start.
    EXPECT_EQ(*ParseWhen("2026-12-09", true) - *ParseWhen("2026-12-09", false), 24LL * 60 * 60 * 1000);
    // Month 13, February 30, hour 24, a word and a one-digit day are all refused.
    for (const char* wrong : {"2026-13-01", "2026-02-30", "2026-12-09T24:00", "yesterday", "2026-12-9"})
        EXPECT_FALSE(ParseWhen(wrong, false)) << wrong;
}

} // namespace
