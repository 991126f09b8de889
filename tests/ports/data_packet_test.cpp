/*
 * Checks TApdDataPacket on the MatcherBench rig, where bytes written by the pharmacy port reach
 * the source port and its armed matchers deliver "NAME:data" events. Each stream case names the
 * matchers to arm, the pieces sent one at a time, the expected events and the matchers still armed
 * afterwards. The TEST_F cases cover the end-string search, the escaped wildcard, a throwing
 * handler, refused arming and re-arming on a new end string.
 */
#include "ports/data_packet.h"

#include "matcher_bench.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct StreamCase {
    std::string label;
    std::vector<std::string> armed;
    std::vector<std::string> pieces;
    std::vector<std::string> events;
    std::vector<std::string> stillArmed;
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.label;
}

class StreamTest : public MatcherBench, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, DeliversThePacketsOfTheStream)
{
    const StreamCase& c = GetParam();
    for (const std::string& name : c.armed)
        M(name).SetEnabled(true);

    Send(c.pieces);

    EXPECT_EQ(events, c.events);
    for (const auto& [name, matcher] : matchers) {
        // A matcher counts as armed whenever its mode is anything but dpIdle; every matcher not
        // listed must be idle.
        bool expectArmed = std::find(c.stillArmed.begin(), c.stillArmed.end(), name) != c.stillArmed.end();
        EXPECT_EQ(matcher->Mode() != dpIdle, expectArmed) << name;
    }
}

// The start matches regardless of case, and bytes before it are dropped even across pieces.
// CLAIM's end "\x03?" takes whatever byte follows ETX. A delivered matcher goes idle, so a second
// claim is lost. Bytes inside a claim never reach ESC, which stays armed. ESC and EOT deliver as
// soon as their start is complete. NUL, 0xFF and 0x7F pass through, built with explicit lengths so
// the NULs stay.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamTest,
    ::testing::Values(
        StreamCase{"LowerCaseCommandKeepsItsCase", {"AT"}, {"at", "dt555\r"}, {"AT:atdt555\r"}, {}},
        StreamCase{"StrayBytesBeforeTheCommandAreDropped", {"AT"}, {"xyzA", "T&F\r"}, {"AT:AT&F\r"}, {}},
        StreamCase{"WildcardTakesTheByteAfterEtx",
                   {"CLAIM"}, {"\x02" "abc\x03\x03"}, {"CLAIM:\x02" "abc\x03\x03"}, {}},
        StreamCase{"ClaimInPieces",
                   {"CLAIM", "AT"}, {"\x02" "ab", "c\x03", "L"}, {"CLAIM:\x02" "abc\x03L"}, {"AT"}},
        StreamCase{"EscapeInsideAClaimDoesNotFire",
                   {"CLAIM", "ESC"}, {"\x02" "a+++b\x03x"}, {"CLAIM:\x02" "a+++b\x03x"}, {"ESC"}},
        StreamCase{"EscapeAloneDeliversAtOnce", {"ESC", "AT"}, {"+", "++"}, {"ESC:+++"}, {"AT"}},
        StreamCase{"EotWithoutEndCondition", {"EOT", "CLAIM"}, {"\x04"}, {"EOT:\x04"}, {"CLAIM"}},
        StreamCase{"SecondClaimDroppedWhileDisarmed",
                   {"CLAIM"}, {"\x02" "a\x03x\x02" "b\x03y"}, {"CLAIM:\x02" "a\x03x"}, {}},
        StreamCase{"NothingArmedNothingDelivered", {}, {"AT\r\x02" "a\x03x"}, {}, {}},
        StreamCase{"AllBytesOfEveryValueInAClaim",
                   {"CLAIM"},
                   {std::string("\x02\x00\x1c\xff+", 5), std::string("\x7f\x03\x00", 3)},
                   {"CLAIM:" + std::string("\x02\x00\x1c\xff+\x7f\x03\x00", 8)},
                   {}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.label; });

TEST_F(MatcherBench, EndStringIsFoundAtItsFirstOccurrenceAfterAFailedPartialMatch)
{
    // After "<" the bytes a, a, a, b arrive. The first two a's match, the third fails against b,
    // and the search resumes so that aab ends at the fourth byte. The event is "<aaab", and the
    // last piece finds the matcher idle.
    Add("ANGLE", "<", ecString, "aab", 0);
    M("ANGLE").SetEnabled(true);
    Send({"<aa", "ab", "aab"});
    EXPECT_EQ(events, std::vector<std::string>{"ANGLE:<aaab"});
}

TEST_F(MatcherBench, BackslashMakesTheWildcardLiteral)
{
    // The backslash makes ? a literal start byte, and with no end condition the packet is that
    // byte alone.
    Add("QUERY", "\\?", 0, "", 0);
    M("QUERY").SetEnabled(true);
    Send({"x", "?"});
    EXPECT_EQ(events, std::vector<std::string>{"QUERY:?"});
}

TEST_F(MatcherBench, HandlerThatRaisesLeavesTheMatcherSettled)
{
    std::vector<QString> failures;
    QObject::connect(&M("AT"), &TApdDataPacket::HandlerFailed,
                     [&](const QString& message) { failures.push_back(message); });
    M("AT").OnStringPacket = [](TApdDataPacket&, const std::string&) {
        throw std::runtime_error("handler failed");
    };
    M("AT").SetEnabled(true);
    M("CLAIM").SetEnabled(true);
    Send({"AT\r\x02" "q\x03w"});
    EXPECT_EQ(failures, std::vector<QString>{"handler failed"});
    // The throwing matcher ends idle and disabled, yet the claim behind its bytes still reaches
    // CLAIM.
    EXPECT_EQ(M("AT").Mode(), dpIdle);
    EXPECT_FALSE(M("AT").Enabled());
    EXPECT_EQ(events, std::vector<std::string>{"CLAIM:\x02" "q\x03w"});
}

TEST_F(MatcherBench, ArmingWithoutPatternsIsRefused)
{
    TApdDataPacket noStart(source);
    // Arming needs a start string, and with ecString an end string as well. A refused arm leaves
    // the matcher disabled.
    EXPECT_THROW(noStart.SetEnabled(true), std::invalid_argument);
    TApdDataPacket noEnd(source);
    noEnd.SetStartString("A");
    noEnd.SetEndCond(ecString);
    EXPECT_THROW(noEnd.SetEnabled(true), std::invalid_argument);
    EXPECT_FALSE(noEnd.Enabled());
}

TEST_F(MatcherBench, ChangingTheEndStringReArmsTheMatcher)
{
    M("CLAIM").SetEnabled(true);
    // Setting the end string of an armed matcher puts it back to waiting for its start. The new
    // end has no wildcard, so the c is left out.
    M("CLAIM").SetEndString("\x03");
    EXPECT_EQ(M("CLAIM").Mode(), dpWaitStart);
    Send({"\x02" "ab\x03" "c"});
    EXPECT_EQ(events, std::vector<std::string>{"CLAIM:\x02" "ab\x03"});
}

}  // namespace
