/*
 * Drives ClaimFileSource against a RecordingHost, calling FileDataSourceTimerTimer directly to run
 * one pass over the files matching the claim mask. After each pass the tests check what the host
 * was sent, the statuses, errors and waits it recorded, the files left in the claim, response and
 * archive folders, the timer's state and interval, the log and the process-wide claim counters. A
 * pass sends the matching files in name order, writes each response and removes the claim. A
 * failure pauses polling for 5 seconds and counts toward the retry ceiling, a bad file is set
 * aside, and a setting error stops the timer. An answer whose response or archive step fails is
 * kept, and only that step is retried.
 */
#include "base/general_log.h"
#include "config/log_settings.h"
#include "claim_files.h"
#include "config/settings.h"
#include "journal_claims.h"
#include "recording_host.h"
#include "relay/claim_counters.h"
#include "sources/claim_file_source.h"
#include "test_env.h"
#include "test_logs.h"
#include "wait_for.h"

#include "sources/claim_file_reader.h"

#include <QDir>
#include <filesystem>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This text is expected in the locally written response at the failure ceiling; the part in
// parentheses matches the system ID set in SetUp.
const std::string kHostUnavailable = "TUQ07 PROCESSOR UNAVAILABLE (TESTSYS1)";

class ClaimFileSourceTest : public ::testing::Test {
protected:
    // Each test gets its own claims folder under the private home, a "*.clm" mask there and a
    // fixed system ID. The log goes into home so that Logged can read what the pass wrote.
    void SetUp() override
    {
        claims = home.path() + "/claims/";
        QDir().mkpath(QString::fromStdString(claims));
        SetClaimFileMask(claims + "*.clm");
        SetSystemID("TESTSYS1");
        LogInto(home.path() + "/TuqLog.txt");
    }

    // LoadLogSettings is called after each test so the LogInto of SetUp gives way to the
    // configured log settings before the next test.
    void TearDown() override { LoadLogSettings(); }

    bool Logged(const std::string& line) const
    {
        // The entry must follow a '>' and end its log line: for "X", a line ending ">X\n" matches,
        // while ">X more\n" does not.
        return ReadWholeFile(home.path() + "/TuqLog.txt").find(">" + line + "\n") != std::string::npos;
    }

    std::string PauseStatus(int failure, int retries) const
    {
        // For (2, 3) this gives "Pausing 5 seconds before sending again.  (Failure 2 of 3)", with
        // two spaces before the parenthesis.
        return "Pausing 5 seconds before sending again.  (Failure " + std::to_string(failure) +
               " of " + std::to_string(retries) + ")";
    }

    TestHome home;
    std::string claims;
    // host is declared before source, so it is built first and destroyed last; source takes it by
    // reference in its initializer.
    RecordingHost host;
    ClaimFileSource source{host};
};

TEST_F(ClaimFileSourceTest, EmptyFolderPollsAgainInOneSecond)
{
    // With no files the pass never connects, and filePassBusy is false again once it returns.
    source.FileDataSourceTimerTimer();
    EXPECT_EQ(host.LastStatus(), "No claim files to send.");
    EXPECT_TRUE(source.IsTimerEnabled());
    EXPECT_EQ(source.TimerInterval(), 1000);
    EXPECT_EQ(host.connectAttempts, 0);
    EXPECT_FALSE(host.state.filePassBusy);
}

TEST_F(ClaimFileSourceTest, ActivatedTimerRunsPasses)
{
    // Activate starts the real timer, and WaitFor lets its first pass run. DisableTimer then stops
    // it so no pass outlives the test.
    source.Activate();
    EXPECT_EQ(source.TimerInterval(), 1000);
    EXPECT_TRUE(WaitFor([&] { return host.SawStatus("No claim files to send."); }, 10));
    source.DisableTimer();
    EXPECT_FALSE(source.IsTimerEnabled());
}

struct PreparationCase {
    std::string fileContent;
    // Applied with SetClaimFileTrimAtNewline before the claim file is written.
    bool trimAtNewline;
    std::string sentClaim;
    std::string responseFile;  // for the reply "OK"
};

void PrintTo(const PreparationCase& c, std::ostream* out)
{
    *out << c.fileContent.size() << " bytes, trim " << c.trimAtNewline;
}

class ClaimPreparationTest : public ClaimFileSourceTest,
                             public ::testing::WithParamInterface<PreparationCase> {};

// O^K^ETX = 0x07: the response gets a check byte of its own.
TEST_P(ClaimPreparationTest, SendsTheClaimWithoutLineEndsOrFraming)
{
    const PreparationCase& c = GetParam();
    SetClaimFileTrimAtNewline(c.trimAtNewline);
    WriteBytes(claims + "A.clm", c.fileContent);

    source.FileDataSourceTimerTimer();

    // Each case yields one claim with the STX, ETX, check byte and trailing line ends removed, and
    // the response mirrors the framing the claim file had.
    EXPECT_EQ(host.sentClaims, std::vector<std::string>{c.sentClaim});
    EXPECT_EQ(ReadWholeFile(claims + "A.rsp"), c.responseFile);
    // The claim file itself is gone after the pass; only its .rsp remains in the folder.
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.rsp"});
    EXPECT_FALSE(host.portOpen);
    EXPECT_EQ(host.LastStatus(), "Claim send operation complete.");
    EXPECT_EQ(source.TimerInterval(), 1000);
    EXPECT_TRUE(source.IsTimerEnabled());
}

// STX, ETX, a check byte and CRLF give an STX/ETX response with its own check byte. STX and ETX
// alone give a framed response without one, ETX alone gives OK followed by ETX, and bare line ends
// give plain OK. With trimming the claim stops at its first line end; without it the inner CRLF
// stays. Control bytes and a NUL, kept by the length-6 constructor, pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, ClaimPreparationTest,
    ::testing::Values(PreparationCase{"\x02" "CLAIM\x03x\r\n", false, "CLAIM", "\x02OK\x03\x07"},
                      PreparationCase{"\x02" "CLAIM\x03", false, "CLAIM", "\x02OK\x03"},
                      PreparationCase{"CLAIM\x03\r\n", false, "CLAIM", "OK\x03"},
                      PreparationCase{"CLAIM\n\r\n", false, "CLAIM", "OK"},
                      PreparationCase{"ABC\r\nDEF", true, "ABC", "OK"},
                      PreparationCase{"ABC\r\nDEF", false, "ABC\r\nDEF", "OK"},
                      PreparationCase{std::string("A\x1C\x1D\x1E\0B", 6), false,
                                      std::string("A\x1C\x1D\x1E\0B", 6), "OK"}));

TEST_F(ClaimFileSourceTest, SendsEveryMatchingFileInNameOrder)
{
    // The files are written out of order, so the send order checked below comes from the names,
    // not from creation.
    for (const char* name : {"C.clm", "A.clm", "B.clm"})
        WriteBytes(claims + name, std::string("CLAIM ") + name);
    // Each of these is left alone: D.CLM differs only in case, .E.clm is hidden, F.txt has another
    // extension and G.clm is a folder.
    WriteBytes(claims + "D.CLM", "other case");
    WriteBytes(claims + ".E.clm", "hidden");
    WriteBytes(claims + "F.txt", "other extension");
    QDir().mkpath(QString::fromStdString(claims + "G.clm"));
    // The counters are process-wide and other tests add to them, so only the difference across
    // this pass is checked.
    const uint64_t answeredBefore = ProcessClaimCounters().Snapshot().Claims(ClaimSource::File, ClaimOutcome::Answered);

    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims,
              (std::vector<std::string>{"CLAIM A.clm", "CLAIM B.clm", "CLAIM C.clm"}));
    EXPECT_EQ(NamesIn(claims), (std::vector<std::string>{".E.clm", "A.rsp", "B.rsp", "C.rsp",
                                                         "D.CLM", "F.txt", "G.clm"}));
    // All three claims go over a single connection.
    EXPECT_EQ(host.connectAttempts, 1);
    EXPECT_EQ(host.state.failureCount, 0);
    // Counted without a journal.
    EXPECT_EQ(ProcessClaimCounters().Snapshot().Claims(ClaimSource::File, ClaimOutcome::Answered) - answeredBefore,
              3u);
}

// ConnectRaises makes every connect fail with an error; SendFails queues one reply with -1 per
// pass.
enum class Failure { ConnectRaises, SendFails };

struct CeilingCase {
    int retries;
    Failure failure;
    int passes;
};

void PrintTo(const CeilingCase& c, std::ostream* out)
{
    *out << "retries " << c.retries << (c.failure == Failure::ConnectRaises ? " connect" : " send");
}

class FailureCeilingTest : public ClaimFileSourceTest,
                           public ::testing::WithParamInterface<CeilingCase> {};

// Each failed pass pauses; the pass that reaches the ceiling answers the claim
// with the host-unavailable reject, and polling goes on every second.
TEST_P(FailureCeilingTest, AnswersWithHostUnavailableAtTheCeiling)
{
    const CeilingCase& c = GetParam();
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    SetClaimFileRetries(c.retries);
    WriteBytes(claims + "A.clm", "\x02" "CLAIM\x03");
    // The connect error holds for every pass, while the else branch queues exactly one failing
    // reply per pass.
    if (c.failure == Failure::ConnectRaises)
        host.connectError = "Could not connect";
    else
        host.replies.assign(c.passes, RecordingHost::Reply{-1, ""});

    for (int pass = 1; pass <= c.passes; ++pass) {
        source.FileDataSourceTimerTimer();
        SCOPED_TRACE("pass " + std::to_string(pass));
        EXPECT_TRUE(host.errors.empty());
        EXPECT_TRUE(source.IsTimerEnabled());
        EXPECT_FALSE(host.portOpen);
        // Each pass before the ceiling pauses at 5000 ms and leaves the claim in place; the pass
        // equal to retries is checked after the loop. With retries 0 no pass equals it, so all
        // five pause with "Failure n of 0" and the claim is never answered.
        if (pass != c.retries) {
            EXPECT_EQ(host.LastStatus(), PauseStatus(pass, c.retries));
            EXPECT_EQ(source.TimerInterval(), 5000);
            EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.clm"});
        }
    }
    // One claim however many passes it took, answered by Corvane itself.
    const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
    // The ceiling gives exactly one Local outcome per claim, and retries 0 gives none; the
    // failures never show up as Unknown.
    EXPECT_EQ(after.Claims(ClaimSource::File, ClaimOutcome::Local) - before.Claims(ClaimSource::File, ClaimOutcome::Local),
              c.retries == 0 ? 0u : 1u);
    EXPECT_EQ(after.localReplies[2] - before.localReplies[2], c.retries == 0 ? 0u : 1u);  // TUQ07
    EXPECT_EQ(after.Claims(ClaimSource::File, ClaimOutcome::Unknown) -
                  before.Claims(ClaimSource::File, ClaimOutcome::Unknown), 0u);
    if (c.retries == 0)
        return;
    // After the ceiling the failure count is reset and polling returns to 1000 ms.
    EXPECT_EQ(source.TimerInterval(), 1000);
    EXPECT_EQ(host.state.failureCount, 0);
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.rsp"});
    std::string response = ReadWholeFile(claims + "A.rsp");
    EXPECT_NE(response.find(kHostUnavailable), std::string::npos) << response;
    // The local reject is framed with STX and ETX, like the claim written above.
    EXPECT_EQ(response.front(), '\x02');
    EXPECT_EQ(response.back(), '\x03');
    EXPECT_TRUE(Logged("Maximum allowed failures (" + std::to_string(c.retries) +
                       ") have been reached."));
    EXPECT_TRUE(Logged(c.failure == Failure::ConnectRaises
                           ? "Claim send Exception 'Could not connect'"
                           : "Claim send Exception 'Unable to process claim'"));
}

// With {3, ConnectRaises, 3}, passes 1 and 2 report "Failure 1 of 3" and "Failure 2 of 3", and
// pass 3 writes the reject. {1, ConnectRaises, 1} answers on its first pass; {0, ConnectRaises, 5}
// never does.
INSTANTIATE_TEST_SUITE_P(Retries, FailureCeilingTest,
                         ::testing::Values(CeilingCase{3, Failure::ConnectRaises, 3},
                                           CeilingCase{3, Failure::SendFails, 3},
                                           CeilingCase{1, Failure::ConnectRaises, 1},
                                           CeilingCase{0, Failure::ConnectRaises, 5}));

TEST_F(ClaimFileSourceTest, LostConnectionStopsAtMaxTriesWithoutResponse)
{
    WriteBytes(claims + "A.clm", "CLAIM");
    // Three replies have the third field set. The third failure then ends in "max tries exceeded"
    // with the timer stopped, no response and the claim left, unlike the local reject at the
    // ceiling.
    host.replies.assign(3, RecordingHost::Reply{-1, "", true});

    source.FileDataSourceTimerTimer();
    EXPECT_EQ(host.LastStatus(), PauseStatus(1, 3));
    source.FileDataSourceTimerTimer();
    EXPECT_EQ(host.LastStatus(), PauseStatus(2, 3));
    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.LastStatus(), "Awaiting user input to continue (max tries exceeded).");
    EXPECT_FALSE(source.IsTimerEnabled());
    EXPECT_EQ(host.state.failureCount, 0);
    EXPECT_EQ(host.sentClaims.size(), 3u);
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.clm"});
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(ClaimFileSourceTest, FailureTriesOnlyTheFirstOfFiveFiles)
{
    for (const char* name : {"A.clm", "B.clm", "C.clm", "D.clm", "E.clm"})
        WriteBytes(claims + name, std::string("CLAIM ") + name);
    // After a single failing reply the pass stops at the first file: B to E are neither sent nor
    // touched, and the failure count is 1.
    host.replies.assign(1, RecordingHost::Reply{-1, "", true});

    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims, std::vector<std::string>{"CLAIM A.clm"});
    EXPECT_EQ(NamesIn(claims).size(), 5u);
    EXPECT_EQ(host.state.failureCount, 1);
}

TEST_F(ClaimFileSourceTest, CancelStopsPollingAndClearsFailures)
{
    WriteBytes(claims + "A.clm", "CLAIM");
    // The count starts at 2, so reaching 0 shows that cancel resets it; the reply has its fourth
    // field set.
    host.state.failureCount = 2;
    host.replies.assign(1, RecordingHost::Reply{-1, "", false, true});

    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.LastStatus(), "Awaiting user input to continue (Cancel clicked).");
    EXPECT_FALSE(source.IsTimerEnabled());
    EXPECT_EQ(host.state.failureCount, 0);
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.clm"});
}

// The search steps one byte past each match, so overlapping matches count too: "aa" in "aaa" gives
// 2.
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct SetAsideCase {
    std::string label;
    // Puts a file that is no claim at path; home is the test's private folder.
    std::function<void(const std::string& path, const std::string& home)> make;
    std::string reason;
    // Root ignores file modes, so a case marked this way is skipped when the test runs as root.
    bool needsNonRoot = false;
};

void PrintTo(const SetAsideCase& c, std::ostream* out)
{
    *out << c.label;
}

class SetAsideTest : public ClaimFileSourceTest, public ::testing::WithParamInterface<SetAsideCase> {};

// The bad file is logged once, left in place and never sent; the good file
// after it goes in the same pass; polling goes on every second.
TEST_P(SetAsideTest, BadFileIsSetAsideAndTheOthersGoOn)
{
    const SetAsideCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root";
    c.make(claims + "A.clm", home.path());
    WriteBytes(claims + "B.clm", "CLAIM B");

    // Two passes let CountOf show that the bad file is logged once even though both passes see it,
    // while B goes on the first pass.
    source.FileDataSourceTimerTimer();
    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims, std::vector<std::string>{"CLAIM B"});
    EXPECT_TRUE(Exists(claims + "A.clm"));
    EXPECT_FALSE(Exists(claims + "A.rsp"));
    EXPECT_EQ(host.state.failureCount, 0);
    EXPECT_TRUE(source.IsTimerEnabled());
    EXPECT_EQ(source.TimerInterval(), 1000);
    EXPECT_TRUE(host.errors.empty());
    std::string log = ReadWholeFile(home.path() + "/TuqLog.txt");
    EXPECT_EQ(CountOf(log, ">Claim file '" + claims + "A.clm' set aside:  " + c.reason + "\n"), 1)
        << log;
    // Content behind a link never reaches the log.
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

// The three link cases are refused as links, whatever the target: a regular file, a FIFO or
// /dev/zero. LongerThanAClaim exceeds the file limit, while ClaimLongerThanTheRelayTakes fits as a
// file but its 8193-byte claim is over 8192. NoClaimData holds only framing and line ends.
INSTANTIATE_TEST_SUITE_P(
    Files, SetAsideTest,
    ::testing::Values(
        SetAsideCase{"LinkToFileOutside",
                     [](const std::string& path, const std::string& home) {
                         WriteBytes(home + "/key.pem", "SECRET");
                         ASSERT_EQ(::symlink((home + "/key.pem").c_str(), path.c_str()), 0);
                     },
                     "it is a symbolic link, not a claim file"},
        SetAsideCase{"LinkToFifo",
                     [](const std::string& path, const std::string& home) {
                         ASSERT_EQ(::mkfifo((home + "/fifo").c_str(), 0600), 0);
                         ASSERT_EQ(::symlink((home + "/fifo").c_str(), path.c_str()), 0);
                     },
                     "it is a symbolic link, not a claim file"},
        SetAsideCase{"Fifo",
                     [](const std::string& path, const std::string&) {
                         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                     },
                     "it is not a regular file"},
        SetAsideCase{"LinkToEndlessDevice",
                     [](const std::string& path, const std::string&) {
                         ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
                     },
                     "it is a symbolic link, not a claim file"},
        SetAsideCase{"LongerThanAClaim",
                     [](const std::string& path, const std::string&) {
                         WriteBytes(path, std::string(kMaxClaimFileSize + 1, 'X'));
                     },
                     "it is longer than a claim can be (8197 bytes)"},
        SetAsideCase{"ClaimLongerThanTheRelayTakes",
                     [](const std::string& path, const std::string&) {
                         WriteBytes(path, std::string(8193, 'X'));
                     },
                     "its claim is longer than 8192 bytes"},
        SetAsideCase{"NoClaimData",
                     [](const std::string& path, const std::string&) {
                         WriteBytes(path, "\x02\x03\r\n");
                     },
                     "it holds no claim data"},
        SetAsideCase{"Unreadable",
                     [](const std::string& path, const std::string&) {
                         WriteBytes(path, "CLAIM A");
                         ::chmod(path.c_str(), 0);
                     },
                     "Error(13) opening it: Permission denied", true}),
    [](const ::testing::TestParamInfo<SetAsideCase>& info) { return info.param.label; });

TEST_F(ClaimFileSourceTest, LargestFramedClaimIsSent)
{
    std::string claim(8192, 'X');
    // The framed file is 1 + 8192 + 1 + 1 + 2 = 8197 bytes (STX, claim, ETX, check byte, CRLF),
    // and once the framing is removed the full 8192-byte claim is sent.
    WriteBytes(claims + "A.clm", "\x02" + claim + "\x03" "L\r\n");
    source.FileDataSourceTimerTimer();
    EXPECT_EQ(host.sentClaims, std::vector<std::string>{claim});
}

// A claim still being written is empty at first; once complete it is sent.
TEST_F(ClaimFileSourceTest, SetAsideFileIsTriedAgainOnLaterPasses)
{
    // The empty file is set aside on the first pass, but it is tried again rather than remembered
    // as bad.
    WriteBytes(claims + "A.clm", "");
    source.FileDataSourceTimerTimer();
    EXPECT_TRUE(host.sentClaims.empty());

    WriteBytes(claims + "A.clm", "CLAIM A");
    source.FileDataSourceTimerTimer();
    EXPECT_EQ(host.sentClaims, std::vector<std::string>{"CLAIM A"});
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.rsp"});
}

TEST_F(ClaimFileSourceTest, FinalStarDotStarMatchesEveryFile)
{
    // With "*.*", a name without a dot such as ORDER1 matches too, and both files go in name
    // order.
    SetClaimFileMask(claims + "*.*");
    WriteBytes(claims + "ORDER1", "CLAIM 1");
    WriteBytes(claims + "ORDER2.clm", "CLAIM 2");

    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims, (std::vector<std::string>{"CLAIM 1", "CLAIM 2"}));
}

// The answer came back but its response file cannot be written: it is kept,
// and later passes retry only the writing, never the paid-for claim.
TEST_F(ClaimFileSourceTest, AnswerIsKeptWhenItsResponseCannotBeWritten)
{
    WriteBytes(claims + "A.clm", "CLAIM");
    // A folder named A.rsp blocks the response; the one queued reply "PAID" is the answer to keep.
    QDir().mkpath(QString::fromStdString(claims + "A.rsp"));  // a folder in the way
    host.replies.assign(1, RecordingHost::Reply{0, "PAID"});

    // Across three passes there is one send, one error and one wait, and the answer stays kept
    // with the timer stopped.
    for (int pass = 1; pass <= 3; ++pass)
        source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims.size(), 1u);
    EXPECT_EQ(source.KeptAnswerCount(), 1);
    ASSERT_EQ(host.errors.size(), 1u);
    // The error message starts with the response path followed by a blank line; rfind at 0 checks
    // it as a prefix.
    EXPECT_EQ(host.errors[0].rfind("Could not write response file '" + claims + "A.rsp'\n\n", 0), 0u)
        << host.errors[0];
    EXPECT_EQ(host.LastStatus(), "Awaiting user input to continue (file error).");
    EXPECT_EQ(host.waits.size(), 1u);
    EXPECT_FALSE(source.IsTimerEnabled());
    EXPECT_EQ(NamesIn(claims), (std::vector<std::string>{"A.clm", "A.rsp"}));
    EXPECT_FALSE(host.state.filePassBusy);

    // With the folder gone, the next pass writes the kept "PAID" without sending again, removes
    // the claim and re-enables the timer.
    QDir(QString::fromStdString(claims + "A.rsp")).removeRecursively();
    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims.size(), 1u);
    EXPECT_EQ(source.KeptAnswerCount(), 0);
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.rsp"});
    EXPECT_EQ(ReadWholeFile(claims + "A.rsp"), "PAID");
    EXPECT_TRUE(source.IsTimerEnabled());
}

// The row stays answered while its response waits, and is finished by the
// pass that writes it.
TEST_F(ClaimFileSourceTest, KeptAnswerFinishesItsJournalRowWhenWritten)
{
    TestJournal journal(home.path() + "/journal.sqlite3");
    journal.Journal().PublishRoute("127.0.0.1:6670 TLS");
    WriteBytes(claims + "A.clm", JournalClaim("0000077"));
    QDir().mkpath(QString::fromStdString(claims + "A.rsp"));
    // The reply carries status R and reject codes 75 and 88, which the row shows as "R" and "75
    // 88".
    host.replies.assign(1, RecordingHost::Reply{0, JournalAnswer('R', "7588")});
    source.FileDataSourceTimerTimer();

    std::vector<JournalRow> rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Before the response is written the row is already answered with no delivery; the pass that
    // writes the response fills the delivery in.
    EXPECT_EQ(rows[0].outcome, "answered");
    EXPECT_EQ(rows[0].delivery, "");

    QDir(QString::fromStdString(claims + "A.rsp")).removeRecursively();
    source.FileDataSourceTimerTimer();

    rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source, "file");
    EXPECT_EQ(rows[0].detail, "A.clm");
    EXPECT_EQ(rows[0].rx, "0000077");
    EXPECT_EQ(rows[0].route, "127.0.0.1:6670 TLS");
    EXPECT_EQ(rows[0].statuses, "R");
    EXPECT_EQ(rows[0].rejectCodes, "75 88");
    EXPECT_EQ(rows[0].delivery, "response file written");
    EXPECT_GE(rows[0].latencyMs, 0);
}

// The response is in place but the claim cannot be archived: only the
// archiving is retried.
TEST_F(ClaimFileSourceTest, AnsweredClaimThatCannotBeArchivedIsNotSentAgain)
{
    std::string archive = home.path() + "/archive/";
    // A non-empty folder at the archive path of A.clm keeps the claim from being archived.
    QDir().mkpath(QString::fromStdString(archive + "A.clm/inside"));  // cannot be replaced
    SetClaimFileArchiveFolder(archive);
    WriteBytes(claims + "A.clm", "CLAIM");

    // The first pass sends and writes A.rsp; the second retries only the archiving, so sentClaims
    // stays at 1.
    source.FileDataSourceTimerTimer();
    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims.size(), 1u);
    EXPECT_EQ(NamesIn(claims), (std::vector<std::string>{"A.clm", "A.rsp"}));

    QDir(QString::fromStdString(archive + "A.clm")).removeRecursively();
    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims.size(), 1u);
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.rsp"});
    EXPECT_EQ(ReadWholeFile(archive + "A.clm"), "CLAIM");
}

// A new claim under the same name is a new claim: the old answer is not its.
TEST_F(ClaimFileSourceTest, KeptAnswerIsDroppedWhenTheClaimFileChanges)
{
    WriteBytes(claims + "A.clm", "CLAIM 1");
    QDir().mkpath(QString::fromStdString(claims + "A.rsp"));
    source.FileDataSourceTimerTimer();
    ASSERT_EQ(source.KeptAnswerCount(), 1);

    QDir(QString::fromStdString(claims + "A.rsp")).removeRecursively();
    ::unlink((claims + "A.clm").c_str());
    // The new file is not the one that was read, so its identity no longer matches the kept
    // answer: that answer is dropped and the new claim is sent.
    WriteBytes(claims + "A.clm", "CLAIM 2, NEW");
    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims, (std::vector<std::string>{"CLAIM 1", "CLAIM 2, NEW"}));
    EXPECT_EQ(source.KeptAnswerCount(), 0);
    EXPECT_TRUE(Logged("Kept answer dropped:  the claim file '" + claims +
                       "A.clm' changed since it was sent."));
}

struct SameFolderCase {
    std::string label;
    std::string responseFolder;  // relative to the test's home; "link" is made
};

void PrintTo(const SameFolderCase& c, std::ostream* out)
{
    *out << c.label;
}

class ResponseOverClaimTest : public ClaimFileSourceTest,
                              public ::testing::WithParamInterface<SameFolderCase> {};

// However the claim folder is spelt, a response that would replace its claim
// is refused before the switch is asked, and the claim stays.
TEST_P(ResponseOverClaimTest, IsRefusedBeforeSending)
{
    // home/link points at the claims folder, so the "Link" case spells that folder through a
    // symbolic link.
    ASSERT_EQ(::symlink(claims.c_str(), (home.path() + "/link").c_str()), 0);
    SetResponseFileFolder(home.path() + "/" + GetParam().responseFolder);
    // With the .clm extension in the claims folder, the response for A.clm would be named A.clm
    // itself.
    SetResponseFileExtension(".clm");
    SetClaimFileRetries(1);
    WriteBytes(claims + "A.clm", "CLAIM");

    source.FileDataSourceTimerTimer();

    // The refusal comes before any connection: nothing is sent, no connect happens, the claim is
    // unchanged and one error is raised.
    EXPECT_TRUE(host.sentClaims.empty());
    EXPECT_EQ(host.connectAttempts, 0);
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{"A.clm"});
    EXPECT_EQ(ReadWholeFile(claims + "A.clm"), "CLAIM");
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("would replace its claim file"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Spellings, ResponseOverClaimTest,
                         ::testing::Values(SameFolderCase{"Plain", "claims/"},
                                           SameFolderCase{"DoubleSlash", "claims//"},
                                           SameFolderCase{"DotFolder", "claims/./"},
                                           SameFolderCase{"Link", "link"}),
                         [](const ::testing::TestParamInfo<SameFolderCase>& info) {
                             return info.param.label;
                         });

TEST_F(ClaimFileSourceTest, OpeningRemovesTemporaryFilesOfAnEarlierRun)
{
    std::string responses = home.path() + "/responses/";
    QDir().mkpath(QString::fromStdString(responses));
    SetResponseFileFolder(responses);
    // Only the response folder is swept: TuqNab12CD there is removed and logged, TuqNotes.txt
    // there is kept, and a name of the same shape in the claim folder stays.
    WriteBytes(responses + "TuqNab12CD", "a complete response");
    WriteBytes(responses + "TuqNotes.txt", "not ours");
    WriteBytes(claims + "TuqNzz99yy", "in the claim folder: not a response folder");

    // Activate does the sweep; DisableTimer stops polling at once, since only the sweep is
    // checked.
    source.Activate();
    source.DisableTimer();

    EXPECT_EQ(NamesIn(responses), std::vector<std::string>{"TuqNotes.txt"});
    EXPECT_TRUE(Exists(claims + "TuqNzz99yy"));
    EXPECT_TRUE(Logged("Removed '" + responses + "TuqNab12CD', a temporary file left by an earlier run."));
}

// An editor rewriting the settings file makes it unreadable for a moment.
TEST_F(ClaimFileSourceTest, UnreadableSettingsAreRetriedLikeACommunicationFailure)
{
    WriteBytes(claims + "A.clm", "CLAIM");
    std::string settings = ReadWholeFile(home.settingsFile());
    // An entry cut off inside its quoted value leaves the settings file unreadable.
    WriteBytes(home.settingsFile(), settings + "\"Half\"=\"writ");

    source.FileDataSourceTimerTimer();

    // The pass sends nothing and raises no error or wait; it tries again in 5000 ms, as after a
    // communication failure.
    EXPECT_TRUE(host.sentClaims.empty());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(host.waits.empty());
    EXPECT_TRUE(source.IsTimerEnabled());
    EXPECT_EQ(source.TimerInterval(), 5000);

    // Once the settings are restored, the next pass sends the claim and polling returns to 1000
    // ms.
    WriteBytes(home.settingsFile(), settings);
    source.FileDataSourceTimerTimer();
    EXPECT_EQ(host.sentClaims, std::vector<std::string>{"CLAIM"});
    EXPECT_EQ(source.TimerInterval(), 1000);
}

struct ConfigurationCase {
    std::string setting;  // which value is wrong
    std::string status;
    std::string message;
    std::string logLine;  // empty: none
};

void PrintTo(const ConfigurationCase& c, std::ostream* out)
{
    *out << c.setting;
}

class ConfigurationTest : public ClaimFileSourceTest,
                          public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ConfigurationTest, RaisesAndStopsPolling)
{
    const ConfigurationCase& c = GetParam();
    std::string missing = home.path() + "/missing";
    // Each case breaks exactly one setting; the final else handles the archive folder case.
    if (c.setting == "mask empty")
        SetClaimFileMask("");
    else if (c.setting == "claim folder")
        SetClaimFileMask(missing + "/*.clm");
    else if (c.setting == "response folder")
        SetResponseFileFolder(missing);
    else
        SetClaimFileArchiveFolder(missing);
    WriteBytes(claims + "A.clm", "CLAIM");

    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(host.LastStatus(), c.status);
    EXPECT_FALSE(source.IsTimerEnabled());
    // A setting error counts as one failure, stops polling and leaves nothing sent.
    EXPECT_EQ(host.state.failureCount, 1);
    EXPECT_FALSE(host.state.filePassBusy);
    EXPECT_TRUE(host.sentClaims.empty());
    if (!c.logLine.empty()) {
        // The claim folder comes from the mask and is logged with a trailing slash; the other
        // folders are logged exactly as they were set.
        std::string folder = c.setting == "claim folder" ? missing + "/" : missing;
        EXPECT_TRUE(Logged(c.logLine + folder + "'"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigurationTest,
    ::testing::Values(
        ConfigurationCase{"mask empty", "Awaiting user input to continue (file error).",
                          "Specify a Claim File Mask prior to sending data (Click Options button)", ""},
        ConfigurationCase{"claim folder", "Awaiting user input to continue (file error).",
                          "Specify a valid Claim File Mask / Folder prior to sending data (Click "
                          "Options button)",
                          "SendClaimFiles:  Claim Data Folder does not exist:  '"},
        ConfigurationCase{"response folder",
                          "Awaiting user input to continue (response folder error).",
                          "Specify a valid Response File Folder prior to sending data (Click "
                          "Options button)",
                          "SendClaimFiles:  Response File Folder does not exist:  '"},
        ConfigurationCase{"archive folder",
                          "Awaiting user input to continue (claim archive folder error).",
                          "Specify a valid Claim File Archive Folder prior to sending data (Click "
                          "Options button)",
                          "SendClaimFiles:  Claim File Archive Folder does not exist:  '"}));

}  // namespace

namespace {

class ClaimFileNameTest : public ClaimFileSourceTest, public ::testing::WithParamInterface<std::string> {};

} // namespace

// A name is the bytes the folder gave: it is answered, and its response and
// archive copy carry the same bytes, also when the archive folder is
// configured with "\".
TEST_P(ClaimFileNameTest, ClaimIsAnsweredAndArchivedUnderItsOwnName)
{
    const std::string stem = GetParam();
    std::string archive = home.path() + "/archive/";
    QDir().mkpath(QString::fromStdString(archive));
    // The test creates the folder with "/" but configures it with "\", and the archive copy is
    // still expected in that folder.
    SetClaimFileArchiveFolder(home.path() + "\\archive");
    WriteBytes(claims + stem + ".clm", "CLAIM");

    source.FileDataSourceTimerTimer();

    EXPECT_EQ(host.sentClaims, std::vector<std::string>{"CLAIM"});
    EXPECT_EQ(ReadWholeFile(claims + stem + ".rsp"), "OK");
    EXPECT_EQ(NamesIn(claims), std::vector<std::string>{stem + ".rsp"});
    EXPECT_EQ(NamesIn(archive), std::vector<std::string>{stem + ".clm"});
    EXPECT_TRUE(Logged("Processing file:  '" + stem + ".clm'"));
    // The test folder's own clean-up cannot name bytes that are not text.
    std::filesystem::remove_all(claims);
    std::filesystem::remove_all(archive);
}

// Test names are built from the index because gtest names take only letters, digits and
// underscores, which these stems are not.
INSTANTIATE_TEST_SUITE_P(Names, ClaimFileNameTest,
                         ::testing::Values("back\\slash", "not\xff" "utf8", "dot.in\\name"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return std::to_string(info.index);
                         });
