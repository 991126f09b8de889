/*
 * Tests the modem emulator through SerialBench. Parameterised dialogues play each pharmacy
 * profile's exact byte exchange, from dial to hang-up and back to command mode. Single tests cover
 * the first hang-up after start, a failed connect, a command line left unfinished, the ENQ pause,
 * the McKesson line levels, and how the port is configured from the settings and the profile. Each
 * dialogue ends with a command whose answer must come next, so any stray byte from the modem
 * breaks the match.
 */
#include "serial_bench.h"

#include "base/control_chars.h"
#include "base/general_log.h"
#include "config/settings.h"

#include <vector>

namespace {

// Joins the bench fixture with a DialogueCase parameter, so each case gets a fresh bench.
class DialogueTest : public SerialBench, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(DialogueTest, AnswersTheProfileByteForByte)
{
    // Applies the case's LRC and VISA II settings, opens in its profile, plays its steps, then
    // compares the host's claim count with claimsSent.
    PlayDialogue(GetParam());
}

// Each case gives a label, profile, lrc, visa2, its steps and a claim count (default 1). For
// example, profile 1 answers a dial with "9\r" and ENQ, without echo, and reports "3\r" after EOT.
// Cases whose dial fails or is escaped pass 0 claims. The last argument turns each label into the
// test name.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DialogueTest,
    ::testing::Values(
        DialogueCase{"Profile0ExampleWithLrc", 0, true, false,
                     {{"ATZ\r", "ATZ\r\r\nOK\r\n"},
                      {"ATE0V1\r", "\r\nOK\r\n"},
                      {"ATDT5550100\r", "\r\nCONNECT 19200\r\n" + ENQ},
                      {WithLrc(kClaim), WithLrc(kResponse)},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "\r\nOK\r\n"}}},
        DialogueCase{"Profile1NumericCodes", 1, false, false,
                     {{"ATDT5550100\r", "9\r" + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + "3\r"},
                      {"ATE1\r", "ATE1\r\r\n"}}},
        DialogueCase{"Profile2TwoEnqs", 2, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + kHccNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}},
        DialogueCase{"Profile3SpeedAndNone", 3, false, false,
                     {{"ATE0\r", "\r\nOK\r\n"},
                      {"ATDT1\r", "\r\nCONNECT 19200/NONE\r\n" + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "\r\nOK\r\n"}}},
        DialogueCase{"Profile4NoEc", 4, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\n\r\nCONNECT 2400 NoEC\r\n" + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}},
        DialogueCase{"Profile5NoEchoForDial", 5, false, false,
                     {{"ATE0\r", "\r\nOK\r\n"},
                      {"ATDT1\r", "\r\nCONNECT 2400\r\n" + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "\r\nOK\r\n"}}},
        DialogueCase{"Profile6AcceptsV", 6, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ},
                      {kClaim, kResponse},
                      {"v", EOT + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}},
        DialogueCase{"Profile7TwoEnqsAndHccReport", 7, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + kHccNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}},
        DialogueCase{"LowerCaseDial", 0, false, false,
                     {{"atdt5550100\r", "atdt5550100\r\r\nCONNECT 19200\r\n" + ENQ},
                      {kClaim, kResponse},
                      {ACK, EOT + kNoCarrier},
                      {"at\r", "at\r\r\nOK\r\n"}}},
        DialogueCase{"DialWithSemicolonIsOrdinary", 0, false, false,
                     {{"ATDT;\r", "ATDT;\r\r\nOK\r\n"}, {"ATH1\r", "ATH1\r\r\nOK\r\n"}}, 0},
        DialogueCase{"EscapeOnlineHangsUp", 0, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ},
                      {"+++", "+++\r\n" + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}},
                     0},
        DialogueCase{"EotOnlineHangsUp", 7, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ + ENQ},
                      {EOT, EOT + "\r\n" + kHccNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}},
                     0},
        DialogueCase{"EscapeInsideAClaimIsData", 0, false, false,
                     {{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ},
                      {"\x02" "A+++B\x03", kResponse},
                      {ACK, EOT + kNoCarrier},
                      {"AT\r", "AT\r\r\nOK\r\n"}}}),
    [](const ::testing::TestParamInfo<DialogueCase>& info) { return info.param.label; });

TEST_F(SerialBench, FirstHangUpAfterStartIsAnOrdinaryCommand)
{
    Open(0);
    // After start, the first ATH0 gets its echo and OK but is not logged as a hang-up. The second
    // one is logged. heard_ carries over between the two Runs.
    Run({{"ATH0\r", "ATH0\r\r\nOK\r\n"}});
    EXPECT_FALSE(Logged("  Received Modem ATH / ATH0 (Hangup) command from serial port."));
    Run({{"ATH0\r", "ATH0\r\r\nOK\r\n"}});
    EXPECT_TRUE(Logged("  Received Modem ATH / ATH0 (Hangup) command from serial port."));
}

TEST_F(SerialBench, FailedConnectEndsTheDialWithNoCarrier)
{
    // Setting connectError makes the host refuse the connection, so the dial ends at NO CARRIER
    // instead of CONNECT.
    host.connectError = "The relay cannot be reached";
    Open(0);
    // The trailing AT proves that the modem is back in command mode after the failed connect.
    Run({{"ATDT1\r", "ATDT1\r\r\n" + kNoCarrier}, kCommandMode});
    EXPECT_TRUE(host.state.failureCounted);
    EXPECT_TRUE(Logged("  Error:  'The relay cannot be reached'"));
}

TEST_F(SerialBench, CommandMatcherIsReArmedAfterAnUnfinishedLine)
{
    Open(0);
    // "AT" without CR leaves a command line unfinished. An empty hear matches at once.
    Run({{"AT", ""}});
    // Waits until the data packet timeout has fired before sending a complete command.
    ASSERT_TRUE(WaitFor([&] { return Logged("ModemAtDataPacketTimeout called"); }, 30));
    // A full AT must still get its OK, so the timeout has to have reset the command matcher.
    Run({kCommandMode});
}

TEST_F(SerialBench, EnqPauseIsLogged)
{
    // Turns the pause on and sets its length, so the log line shows the configured 0.2.
    SetEnqHalfSecDelay(true);
    SetSPEnqPause(0.2);
    Open(0);
    Run({kDial});
    EXPECT_TRUE(Logged("Pausing for 0.2 seconds before sending ENQ to serial port."));
}

// McKesson: RTS gives the pharmacy CTS and DSR at once; carrier (DTR) only
// comes right before the first ENQ.
TEST_F(SerialBench, McKessonLinesFollowTheCall)
{
    Open(4);
    // Profile 4 raises RTS when it opens, so the pharmacy sees CTS before any call while its DCD
    // stays low.
    ASSERT_TRUE(WaitFor([&] { return pharmacy.CTS(); }));
    EXPECT_FALSE(pharmacy.DCD());
    Run({{"ATDT1\r", "ATDT1\r\r\n\r\nCONNECT 2400 NoEC\r\n" + ENQ}});
    EXPECT_TRUE(WaitFor([&] { return pharmacy.DCD(); }));
    Run({{kClaim, kResponse}, {ACK, EOT + kNoCarrier}});
    // Once the call ends, carrier drops again but readiness (CTS) stays up.
    EXPECT_TRUE(WaitFor([&] { return !pharmacy.DCD(); }));
    EXPECT_TRUE(pharmacy.CTS());
}

TEST_F(SerialBench, McKessonAnswersDsrRisingWithOk)
{
    Open(4);
    // Waits until the opening line-level setup is done before DTR is changed.
    ASSERT_TRUE(WaitFor([&] { return Logged("DRS and CTS raised; Enabling echo."); }));
    pharmacy.SetDTR(false);
    ASSERT_TRUE(WaitFor([&] { return Logged("Modem Status Change: DeltaDSR(1) DeltaCTS(0) DTR(0) CTS(1)"); }));
    // The first step sends nothing and hears nothing, so it matches at once and its callback
    // raises DTR. The second step sends nothing either and must hear OK, which can only come from
    // the DSR change.
    Run({{"", "", [&] { pharmacy.SetDTR(true); }}, {"", "\r\nOK\r\n"}});
}

// One row of settings (DTR/DSR, RTS/CTS, software transmit and receive), with the flow options and
// buffer thresholds the port must end up with.
struct FlowCase {
    int profile;
    bool dtrDsr, rtsCts, softwareTransmit, softwareReceive;
    THWFlowOptions hardware;
    TSWFlowOptions software;
    int bufferFull, bufferResume;
};

TEST_F(SerialBench, PortIsConfiguredFromTheSettingsAndTheProfile)
{
    // Each case starts from these thresholds. A case with no flow control must leave them as they
    // are, while the others expect 7372/819 or 6144/2048.
    const int full = 3686, resume = 409;  // the port's own defaults
    for (const FlowCase& c : {
             FlowCase{0, false, false, false, false, 0, swfNone, full, resume},
             FlowCase{0, true, false, false, false, hwfUseDTR | hwfRequireDSR, swfNone, 7372, 819},
             FlowCase{2, true, true, false, false,
                      hwfUseDTR | hwfRequireDSR | hwfUseRTS | hwfRequireCTS, swfNone, 7372, 819},
             FlowCase{4, true, true, false, false, 0, swfNone, full, resume},
             FlowCase{7, false, true, false, true, 0, swfReceive, 6144, 2048},
             FlowCase{0, false, true, true, true, hwfUseRTS | hwfRequireCTS, swfBoth, 6144, 2048},
         }) {
        SCOPED_TRACE(c.profile);
        TApdWinsockPort& port = modem.SourcePort();
        // Resetting the thresholds before each case keeps values from the previous case from
        // leaking into this one.
        port.SetBufferFull(full);
        port.SetBufferResume(resume);
        SetDtrDsr(c.dtrDsr);
        SetRtsCts(c.rtsCts);
        SetSoftwareTransmit(c.softwareTransmit);
        SetSoftwareReceive(c.softwareReceive);
        SetBaud(9600);
        modem.UseProfile(PharmacyProfile(c.profile));
        // Only configures the port; it is never opened, so the line levels stay out of this test.
        modem.ConfigureSourcePort();
        EXPECT_EQ(port.HWFlowOptions(), c.hardware);
        EXPECT_EQ(port.SWFlowOptions(), c.software);
        EXPECT_EQ(port.BufferFull(), c.bufferFull);
        EXPECT_EQ(port.BufferResume(), c.bufferResume);
        EXPECT_EQ(port.Baud(), 9600);
        // COM1 comes from the bench constructor's SetComNumber(1).
        EXPECT_EQ(port.ComNumber(), 1);
    }
}

TEST_F(SerialBench, ProfileOpensWithItsLineLevels)
{
    struct Levels {
        int profile;
        bool carrier;    // our DTR, the pharmacy's DCD
        bool readiness;  // our RTS, the pharmacy's CTS
    };
    // Profile 0 raises both lines; profiles 4 and 7 raise only readiness.
    for (Levels c : {Levels{0, true, true}, Levels{4, false, true}, Levels{7, false, true}}) {
        SCOPED_TRACE(c.profile);
        // Lowering DTR first keeps a level left high by the previous case from passing the carrier
        // check.
        modem.SourcePort().SetDTR(false);
        Open(c.profile);
        EXPECT_TRUE(WaitFor([&] { return pharmacy.DCD() == c.carrier && pharmacy.CTS() == c.readiness; }));
        // Both ends are closed, so the next profile opens from scratch.
        modem.CloseSourcePort();
        pharmacy.SetOpen(false);
    }
}

}  // namespace
