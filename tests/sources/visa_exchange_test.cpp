// The claim journal's row of a claim on the serial line.
#include "relay/claim_counters.h"
#include "serial_bench.h"

#include "base/control_chars.h"
#include "journal_claims.h"
#include "reject/error_catalogue.h"

#include <ostream>

namespace {

const std::string ACK(1, kAck), ENQ(1, kEnq), EOT(1, kEot), NAK(1, kNak);
const std::string kNoCarrier = "NO CARRIER\r\n+++";
const Step kDial{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ};
const Step kCommandMode{"AT\r", "AT\r\r\nOK\r\n"};

std::string Visa(const std::string& text)
{
    return std::string(1, kStx) + text + std::string(1, kEtx);
}

std::string LocalReply(ErrorReply reply, const std::string& claim)
{
    std::string out;
    BuildErrorReply(reply, "TESTSYS1", claim.data(), static_cast<int>(claim.size()), out);
    return out;
}

struct SerialRowCase {
    std::string label;
    std::string answer;
    std::vector<std::string> acknowledgements;  // the last one ends the claim
    std::string outcome, statuses, rejectCodes, reply, delivery;
};

void PrintTo(const SerialRowCase& c, std::ostream* out)
{
    *out << c.label;
}

class SerialJournalTest : public SerialBench, public ::testing::WithParamInterface<SerialRowCase> {
protected:
    TestJournal journal{home.path() + "/journal.sqlite3"};
};

TEST_P(SerialJournalTest, RowOfTheClaimOnTheLine)
{
    const SerialRowCase& c = GetParam();
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    const std::string claim = JournalClaim("0000042");
    host.replies.push_back({0, c.answer});
    journal.Journal().PublishRoute("127.0.0.1:6670 plain");
    Open(0);
    std::vector<Step> steps{kDial, {Visa(claim), Visa(c.answer)}};
    for (size_t i = 0; i + 1 < c.acknowledgements.size(); ++i)
        steps.push_back({c.acknowledgements[i], Visa(c.answer)});
    steps.push_back({c.acknowledgements.back(), EOT + kNoCarrier});
    steps.push_back(kCommandMode);
    Run(steps);

    std::vector<JournalRow> rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    const JournalRow& row = rows[0];
    EXPECT_EQ(row.source, "serial");
    EXPECT_EQ(row.detail, "COM1 profile 0");
    EXPECT_EQ(row.bin, "610066");
    EXPECT_EQ(row.rx, "0000042");
    EXPECT_EQ(row.route, "127.0.0.1:6670 plain");
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_EQ(row.statuses, c.statuses);
    EXPECT_EQ(row.rejectCodes, c.rejectCodes);
    EXPECT_EQ(row.reply, c.reply);
    EXPECT_EQ(row.delivery, c.delivery);
    EXPECT_GE(row.latencyMs, 0);

    // The counters say what the row says.
    ExpectCountedOnce(before, ClaimSource::Serial, c.outcome, c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SerialJournalTest,
    ::testing::Values(
        SerialRowCase{"Paid", JournalAnswer('P'), {ACK}, "answered", "P", "", "", "acknowledged on the serial line"},
        SerialRowCase{"RejectedAfterANak", JournalAnswer('R', "7588"), {NAK, ACK}, "answered", "R", "75 88", "",
                      "acknowledged on the serial line"},
        SerialRowCase{"LocalReply", LocalReply(ErrorReply::ProcessorUnavailable, JournalClaim("0000042")), {ACK},
                      "local", "", "", "TUQ07", "acknowledged on the serial line"}),
    [](const ::testing::TestParamInfo<SerialRowCase>& info) { return info.param.label; });

// The pharmacy system never acknowledges: the answer came, but was not
// handed over.
TEST_F(SerialBench, UnacknowledgedAnswerIsRecordedAsNotDelivered)
{
    TestJournal journal(home.path() + "/journal.sqlite3");
    host.replies.push_back({0, JournalAnswer('P')});
    Open(0);
    Run({kDial,
         {Visa(JournalClaim("7")), Visa(JournalAnswer('P')), [&] { host.state.cancelRequested = true; }},
         {"", EOT + kNoCarrier}});
    std::vector<JournalRow> rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "answered");
    EXPECT_EQ(rows[0].delivery, "not delivered: cancelled");
}

// The link to the switch went with the claim: nobody knows whether the
// switch has it.
TEST_F(SerialBench, ClaimWithoutAnAnswerIsUnknown)
{
    TestJournal journal(home.path() + "/journal.sqlite3");
    const uint64_t unknownBefore = ProcessClaimCounters().Snapshot().Claims(ClaimSource::Serial, ClaimOutcome::Unknown);
    host.replies.push_back({-1, "", true});
    Open(0);
    Run({kDial, {Visa(JournalClaim("8")), EOT + kNoCarrier}, kCommandMode});
    std::vector<JournalRow> rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "unknown");
    EXPECT_EQ(ProcessClaimCounters().Snapshot().Claims(ClaimSource::Serial, ClaimOutcome::Unknown) - unknownBefore,
              1u);
    EXPECT_EQ(rows[0].delivery, "not delivered: no answer came from the switch");
}

}  // namespace
