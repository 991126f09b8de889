/*
 * Tests the VISA exchange over the serial bench. It covers the journal row and counters for paid,
 * rejected and locally answered claims, packet handling (LRC and bit-seven refusals, NAK resends,
 * a second claim under VISA II), and how a lost link, a cancellation, zero retries or stray
 * acknowledgement bytes end a claim.
 */
#include "relay/claim_counters.h"
#include "serial_bench.h"

#include "base/control_chars.h"
#include "config/settings.h"
#include "journal_claims.h"
#include "reject/error_catalogue.h"

#include <ostream>

namespace {

std::string Visa(const std::string& text)
{
    // Wraps the text between STX and ETX, with no LRC byte.
    return std::string(1, kStx) + text + std::string(1, kEtx);
}

std::string LocalReply(ErrorReply reply, const std::string& claim)
{
    std::string out;
    // Builds the exchange's own error reply for this claim, the way a local answer is made.
    BuildErrorReply(reply, "TESTSYS1", claim.data(), static_cast<int>(claim.size()), out);
    return out;
}

// The claim journal's row of a claim on the serial line.
struct SerialRowCase {
    std::string label;
    std::string answer;
    // Each acknowledgement before the last gets the answer again; the last one must end the call.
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
    // A snapshot taken first lets the counters be checked as a difference, since they are shared
    // by the whole process.
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    const std::string claim = JournalClaim("0000042");
    host.replies.push_back({0, c.answer});
    // The route published here has to show up unchanged in the row.
    journal.Journal().PublishRoute("127.0.0.1:6670 plain");
    Open(0);
    std::vector<Step> steps{kDial, {Visa(claim), Visa(c.answer)}};
    // For {NAK, ACK}, the NAK hears the answer again and the ACK hears EOT and NO CARRIER.
    for (size_t i = 0; i + 1 < c.acknowledgements.size(); ++i)
        steps.push_back({c.acknowledgements[i], Visa(c.answer)});
    steps.push_back({c.acknowledgements.back(), EOT + kNoCarrier});
    steps.push_back(kCommandMode);
    Run(steps);

    std::vector<JournalRow> rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    const JournalRow& row = rows[0];
    EXPECT_EQ(row.source, "serial");
    // The detail names the port and the profile given to Open.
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

class PacketDialogueTest : public SerialBench, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(PacketDialogueTest, AnswersThePacketByteForByte)
{
    PlayDialogue(GetParam());
}

// The LRC case sends a wrong check byte, then the right one with bit seven set. Both get NAK
// before the correct packet is answered. With VISA II, ACK brings a new ENQ instead of EOT, so a
// second claim goes out without a new dial, and 2 claims reach the host.
INSTANTIATE_TEST_SUITE_P(
    Packets, PacketDialogueTest,
    ::testing::Values(
        DialogueCase{"LrcMismatchAndBitSevenAreRefused", 0, true, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ},
                      {kClaim + "\x01", NAK},
                      {kClaim + std::string(1, static_cast<char>(WithLrc(kClaim).back() | 0x80)), NAK},
                      {WithLrc(kClaim), WithLrc(kResponse)},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}},
        DialogueCase{"NakResendsTheSameResponse", 0, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ},
                      {kClaim, kResponse},
                      {NAK, kResponse},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}},
        DialogueCase{"Visa2SecondClaimWithoutNewDial", 0, false, true,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ},
                      {kClaim, kResponse},
                      {ACK, ENQ},
                      {"\x02" "SECOND\x03", kResponse},
                      {ACK, ENQ},
                      {"ATH0\r", "ATH0\r\r\nOK\r\n" + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}},
                     2}),
    [](const ::testing::TestParamInfo<DialogueCase>& info) { return info.param.label; });

// The pharmacy system never acknowledges: the answer came, but was not
// handed over.
TEST_F(SerialBench, UnacknowledgedAnswerIsRecordedAsNotDelivered)
{
    TestJournal journal(home.path() + "/journal.sqlite3");
    host.replies.push_back({0, JournalAnswer('P')});
    Open(0);
    // The cancel is set once the answer has been heard. The next step sends nothing and waits for
    // the call to end.
    Run({kDial,
         {Visa(JournalClaim("7")), Visa(JournalAnswer('P')), [&] { host.state.cancelRequested = true; }},
         {"", EOT + kNoCarrier}});
    std::vector<JournalRow> rows = journal.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "answered");
    // The answer came, yet without an acknowledgement it counts as not delivered and names the
    // cancel.
    EXPECT_EQ(rows[0].delivery, "not delivered: cancelled");
}

// The link to the switch went with the claim: nobody knows whether the
// switch has it.
TEST_F(SerialBench, ClaimWithoutAnAnswerIsUnknown)
{
    TestJournal journal(home.path() + "/journal.sqlite3");
    // Read before the claim, so only this claim's unknown outcome is measured.
    const uint64_t unknownBefore = ProcessClaimCounters().Snapshot().Claims(ClaimSource::Serial, ClaimOutcome::Unknown);
    // This scripted reply brings no answer back from the switch.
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

// The link to the relay is lost mid-claim: no response packet, only EOT and
// the NO CARRIER report, and the modem is back in command mode.
TEST_F(SerialBench, LostLinkToTheRelayGivesEotAndNoCarrier)
{
    host.replies.push_back({-1, "", true});
    Open(0);
    // No response packet comes before EOT, and AT still gets OK afterwards.
    Run({kDial, {kClaim, EOT + kNoCarrier}, kCommandMode});
    EXPECT_TRUE(host.SawStatus("Unable to process serial port claim.  Awaiting next claim..."));
    // The host's port is found closed after the lost link.
    EXPECT_FALSE(host.portOpen);
}

TEST_F(SerialBench, NoTriesAllowedSendsNoResponse)
{
    // With zero tries, no response is sent and the call goes straight to EOT.
    SetSPClientRetries(0);
    Open(0);
    Run({kDial, {kClaim, EOT + kNoCarrier}, kCommandMode});
    EXPECT_TRUE(host.SawStatus("Could not deliver response to client in 0 tries."));
}

TEST_F(SerialBench, CancelDuringTheAcknowledgementWaitEndsTheClaim)
{
    Open(0);
    Run({kDial,
         {kClaim, kResponse, [&] { host.state.cancelRequested = true; }},
         {"", EOT + kNoCarrier}});
    EXPECT_TRUE(Logged("Did not receive claim delivery acknowledgement from serial port."));
    EXPECT_FALSE(Logged("Serial Port claim successfully processed."));
}

// Several bytes in one arrival: the acknowledgement behind a stray byte
// counts.
TEST_F(SerialBench, AcknowledgementBehindAStrayByteIsSeen)
{
    Open(0);
    // The stray "x" and the ACK arrive together. The "x" is logged as 0x78, and the ACK still
    // completes the claim.
    Run({kDial, {kClaim, kResponse}, {"x" + ACK, EOT + kNoCarrier}, kCommandMode});
    EXPECT_TRUE(Logged("Unexpected acknowledgement character (0x78) received from serial port."));
    EXPECT_TRUE(Logged("Serial Port claim successfully processed."));
}

TEST_F(SerialBench, LetterVIsNoAcknowledgementOutsideZadall)
{
    Open(0);
    // Profile 0 logs "v" as an unexpected character (0x76), unlike the Profile6AcceptsV dialogue,
    // where "v" acknowledges.
    Run({kDial, {kClaim, kResponse}, {"v" + ACK, EOT + kNoCarrier}, kCommandMode});
    EXPECT_TRUE(Logged("Unexpected acknowledgement character (0x76) received from serial port."));
}

}  // namespace
