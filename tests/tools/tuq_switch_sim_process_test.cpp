// tuq-switch-sim run as a process and driven over loopback TCP.
#include "sim_support.h"

#include "relay/frames.h"
#include "base/control_chars.h"
#include "base/twofish.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

using namespace sim;

const std::string paidHeader = "51B11A011234567893     20261209";
const std::string paidStatus = "\x1c" "AM21" "\x1c" "ANP";

class SwitchSimTest : public ::testing::Test {
protected:
    // Starts the simulator with args and connects one client to it.
    void start(QStringList args)
    {
        // Port 0 goes last so the simulator picks a free port, which waitForListening reports; 0
        // from it means the process never listened, and its error output is shown.
        args << "--port" << "0";
        sim_ = std::make_unique<ToolProcess>("tuq-switch-sim", args);
        std::uint16_t port = sim_->waitForListening();
        ASSERT_NE(port, 0) << sim_->errors().toStdString();
        // One blocking loopback socket, shared by every helper and test of the fixture.
        fd_ = ConnectLoopback(port);
        ASSERT_GE(fd_, 0);
    }

    void TearDown() override
    {
        // fd_ is -1 until start connects, so only a real descriptor is closed here.
        if (fd_ >= 0)
            ::close(fd_);
    }

    void sendClaim(const std::string& sequence, const std::string& rx)
    {
        // The claim is framed without encryption, so sendClaim only suits a simulator started
        // without --twofish.
        ASSERT_TRUE(SendAll(fd_, EncodeUpstreamFrame(sequence, ClaimWithPrescription(rx))));
    }

    // The next answer must be the paid answer to the claim with sequence and rx.
    void expectPaidAnswer(const std::string& sequence, const std::string& rx)
    {
        UpstreamFrame answer;
        // Reads the 16-byte header and then as many data bytes as it declares; a short read or a
        // refused length fails the assertion.
        ASSERT_TRUE(ReceiveUpstreamFrame(fd_, answer));
        EXPECT_EQ(answer.sequence, sequence);
        EXPECT_EQ(answer.data.substr(0, paidHeader.size()), paidHeader);
        EXPECT_NE(answer.data.find(paidStatus), std::string::npos);
        // The prescription number comes back right after the D2 tag, so "0000001" must appear as
        // FS followed by "D20000001".
        EXPECT_NE(answer.data.find("\x1c" "D2" + rx), std::string::npos);
    }

    std::unique_ptr<ToolProcess> sim_;
    int fd_ = -1;
};

// A parameter of true starts the simulator with --twofish and encrypts each claim; false sends it
// plain through the same steps.
class SwitchSimCipherTest : public SwitchSimTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SwitchSimCipherTest, AnswersEveryClaimWithAPaidResponse)
{
    const bool twofish = GetParam();
    start(twofish ? QStringList{"--twofish"} : QStringList{});
    // Separate encoder and decoder contexts, one per direction; with TwofishNone the calls leave
    // the bytes unchanged, which the check on plain != answer.data relies on.
    auto encoder = CreateTwofishContext(twofish ? TwofishBlocks : TwofishNone);
    auto decoder = CreateTwofishContext(twofish ? TwofishBlocks : TwofishNone);

    // Two claims, so that the cipher streams must stay in step across messages.
    for (const std::string rx : {"0000101", "0000102"}) {
        std::string claim = ClaimWithPrescription(rx);
        // Encrypted in place before framing, so only the data is ciphered and the header with its
        // sequence stays plain.
        EncryptBuffer(encoder.get(), claim.data(), static_cast<int>(claim.size()));
        // Builds a 12-character sequence from the last three digits of rx: "0000101" gives
        // "000000" + "101" + "000" = "000000101000".
        const std::string sequence = "000000" + rx.substr(4) + "000";
        ASSERT_TRUE(SendAll(fd_, EncodeUpstreamFrame(sequence, claim)));

        UpstreamFrame answer;
        ASSERT_TRUE(ReceiveUpstreamFrame(fd_, answer));
        EXPECT_EQ(answer.sequence, sequence);
        // The length field counts the 16 header bytes as well as the data: a 100-byte answer
        // carries 116.
        EXPECT_EQ(answer.lengthField, 16 + answer.data.size());
        std::string plain = answer.data;
        DecryptBuffer(decoder.get(), plain.data(), static_cast<int>(plain.size()));
        // Decryption must change the bytes exactly when Twofish is on; with no cipher the text
        // must come back untouched.
        EXPECT_EQ(twofish, plain != answer.data);
        EXPECT_EQ(plain.substr(0, paidHeader.size()), paidHeader);
        EXPECT_NE(plain.find(paidStatus), std::string::npos);
        // AM22, EM1 and D2 must follow one another in this order, so the segment layout is
        // checked, not just the presence of the number.
        EXPECT_NE(plain.find("\x1c" "AM22" "\x1c" "EM1" "\x1c" "D2" + rx), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTwofish, SwitchSimCipherTest, ::testing::Bool());

TEST_F(SwitchSimTest, DelayHoldsTheAnswerBack)
{
    start({"--delay", "400"});
    // The clock is read before the send, so the measured span covers the whole round trip;
    // steady_clock cannot jump with changes to the wall clock.
    auto sent = std::chrono::steady_clock::now();
    sendClaim("000000001   ", "0000001");
    expectPaidAnswer("000000001   ", "0000001");
    // The answer may come later than the --delay value of 400 ms, but never earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(400));
}

TEST_F(SwitchSimTest, NoAnswerFromTheChosenClaimOn)
{
    // Faults start at the second claim, so the first answer proves the connection works.
    start({"--no-answer", "--fault-from", "2"});
    sendClaim("000000001   ", "0000001");
    expectPaidAnswer("000000001   ", "0000001");
    sendClaim("000000002   ", "0000002");
    // Answers go out before the next read, so the end of our stream makes the
    // switch close without an answer in between.
    ::shutdown(fd_, SHUT_WR);
    EXPECT_TRUE(ReceivesEndOfStream(fd_));
}

TEST_F(SwitchSimTest, CloseEndsTheConnectionInsteadOfAnswering)
{
    // No half-close is needed here: the end of stream itself is the switch's reaction to claim 2.
    start({"--close", "--fault-from", "2"});
    sendClaim("000000001   ", "0000001");
    expectPaidAnswer("000000001   ", "0000001");
    sendClaim("000000002   ", "0000002");
    EXPECT_TRUE(ReceivesEndOfStream(fd_));
}

TEST_F(SwitchSimTest, BadLengthFieldPrecedesTheTrueAnswer)
{
    // The header carries the given length instead of the true one, and the true answer data still
    // follows it.
    start({"--bad-length", "8209"});
    sendClaim("000000001   ", "0000001");
    std::string header;
    // Reads the raw header alone, since ReceiveUpstreamFrame would act on the false length.
    ASSERT_TRUE(ReceiveExact(fd_, kUpstreamHeaderSize, header));
    // The first four bytes are the big-endian length field; the remaining twelve are the sequence.
    EXPECT_EQ(ReadBigEndian32(header.data()), 8209u);
    EXPECT_EQ(header.substr(4), "000000001   ");
    std::string start;
    // Only the paid header's length is read, because the false length gives no count to read the
    // rest by.
    ASSERT_TRUE(ReceiveExact(fd_, paidHeader.size(), start));
    EXPECT_EQ(start, paidHeader);
}

TEST_F(SwitchSimTest, ReverseAnswersABatchLastFirst)
{
    // --reverse 3 collects three claims before answering them last first; the sequences tie each
    // answer to its claim.
    start({"--reverse", "3"});
    for (const char* n : {"1", "2", "3"})
        sendClaim(std::string("00000000") + n + "   ", std::string("000000") + n);
    for (const char* n : {"3", "2", "1"})
        expectPaidAnswer(std::string("00000000") + n + "   ", std::string("000000") + n);
}

TEST_F(SwitchSimTest, BadClaimLengthClosesTheConnection)
{
    start({});
    // A frame with empty data whose length field is then overwritten, so the header promises 8193
    // data bytes that are never sent.
    std::string frame = EncodeUpstreamFrame("000000001   ", "");
    WriteBigEndian32(frame.data(), 16 + 8193);
    ASSERT_TRUE(SendAll(fd_, frame));
    // The switch drops the connection on the header alone rather than waiting for data.
    EXPECT_TRUE(ReceivesEndOfStream(fd_));
}

TEST_F(SwitchSimTest, SigtermStopsCleanlyWithConnectionsOpen)
{
    start({});
    sendClaim("000000001   ", "0000001");
    expectPaidAnswer("000000001   ", "0000001");
    // terminate must report 0 even while a client is still connected, and that client then sees
    // its stream end.
    EXPECT_EQ(sim_->terminate(), 0);
    EXPECT_TRUE(ReceivesEndOfStream(fd_));
}

// ClaimWithPrescription's claim in version D.0 or F6, whose prescription
// numbers have 12 digits.
std::string ClaimIn(const std::string& version, const std::string& rxNumber12)
{
    // Builds the usual claim for the 12-digit number, then overwrites the two characters at
    // offsets 6 and 7 with version, such as "D0" or "F6".
    std::string claim = ClaimWithPrescription(rxNumber12);
    claim.replace(6, 2, version);
    return claim;
}

// One-character separator strings, so the expected answers can be built with +.
const std::string FS(1, kFs);
const std::string GS(1, kGs);
const std::string RS(1, kRs);

// One table row: name becomes the test name suffix, args start the simulator, claim is sent as
// data, and answer is the exact data expected back.
struct AnswerCase {
    const char* name;
    QStringList args;
    std::string claim;
    std::string answer;
};

class SwitchSimAnswerTest : public SwitchSimTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SwitchSimAnswerTest, AnswersInTheClaimsVersionPaidOrRejected)
{
    start(GetParam().args);
    // Sent plain, as no row starts the simulator with --twofish.
    ASSERT_TRUE(SendAll(fd_, EncodeUpstreamFrame("000000001   ", GetParam().claim)));
    UpstreamFrame answer;
    ASSERT_TRUE(ReceiveUpstreamFrame(fd_, answer));
    EXPECT_EQ(answer.sequence, "000000001   ");
    // The whole answer is compared byte for byte, so field order and every separator count.
    EXPECT_EQ(answer.data, GetParam().answer);
}

// The answer's first two characters follow the claim's version (51, D0, F6), and --reject puts
// each two-character code in its own FB field after FA with the count: "7075" gives FA2, FB70,
// FB75.
INSTANTIATE_TEST_SUITE_P(Versions, SwitchSimAnswerTest, ::testing::Values(
    AnswerCase{"Paid51", {}, ClaimWithPrescription("0004711"),
        "51B11A011234567893     20261209" + RS + FS + "AM20" + FS + "F4CLAIM PAID"
            + GS + RS + FS + "AM21" + FS + "ANP" + FS + "F30000000001"
            + RS + FS + "AM22" + FS + "EM1" + FS + "D20004711"},
    AnswerCase{"PaidD0", {}, ClaimIn("D0", "123456789012"),
        "D0B11A011234567893     20261209" + RS + FS + "AM20" + FS + "F4CLAIM PAID"
            + GS + RS + FS + "AM21" + FS + "ANP" + FS + "F30000000001"
            + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012"},
    AnswerCase{"PaidF6", {}, ClaimIn("F6", "123456789012"),
        "F6B11A011234567893     20261209" + RS + FS + "AM20" + FS + "F4CLAIM PAID"
            + GS + RS + FS + "AM21" + FS + "ANP" + FS + "F30000000001"
            + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012"},
    AnswerCase{"Rejected51", {"--reject", "7075"}, ClaimWithPrescription("0004711"),
        "51B11A011234567893     20261209" + RS + FS + "AM20" + FS + "F4CLAIM REJECTED"
            + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB70" + FS + "FB75"
            + RS + FS + "AM22" + FS + "EM1" + FS + "D20004711"},
    AnswerCase{"RejectedD0WithFiveCodes", {"--reject", "M1707576MR"}, ClaimIn("D0", "123456789012"),
        "D0B11A011234567893     20261209" + RS + FS + "AM20" + FS + "F4CLAIM REJECTED"
            + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA5"
            + FS + "FBM1" + FS + "FB70" + FS + "FB75" + FS + "FB76" + FS + "FBMR"
            + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012"},
    AnswerCase{"RejectedF6WithFiveCodes", {"--reject", "M1707576MR"}, ClaimIn("F6", "123456789012"),
        "F6B11A011234567893     20261209" + RS + FS + "AM20" + FS + "F4CLAIM REJECTED"
            + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA5"
            + FS + "FBM1" + FS + "FB70" + FS + "FB75" + FS + "FB76" + FS + "FBMR"
            + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchSimOptions, WrongCommandLinesAreRefused)
{
    // Each command line must make the simulator exit with status 2 and write errors; "--port 0" is
    // in every row so the port is never the refused part. Of the --reject codes, "707" has odd
    // length, "7a" is refused, and twelve characters are refused while the ten of "M1707576MR" are
    // accepted in the answer table.
    const QStringList wrong[] = {
        {"--tls", "--port", "0"},
        {"--no-answer", "--close", "--port", "0"},
        {"--delay", "soon", "--port", "0"},
        {"--tls-max", "2.0", "--port", "0"},
        {"--reject", "707", "--port", "0"},
        {"--reject", "7a", "--port", "0"},
        {"--reject", "707576777879", "--port", "0"},
    };
    for (const QStringList& args : wrong) {
        ToolProcess sim("tuq-switch-sim", args);
        // The joined arguments name the failing row in the message.
        EXPECT_EQ(sim.waitForExit(), 2) << args.join(' ').toStdString();
        EXPECT_FALSE(sim.errors().isEmpty());
    }
}

}  // namespace
