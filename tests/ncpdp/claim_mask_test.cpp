/*
 * Checks the three detail levels ClaimForLog writes a claim at. Routing gives only the length and
 * header fields. Masked keeps the header, separators and field ids but stars every value byte.
 * Whole returns the bytes unchanged. Cases are written as the log writes them, so Bytes turns each
 * into raw bytes before the call and Written turns the result back for comparison. Texts not
 * recognised as a request or response fall back to a bare byte count at both masking levels, and
 * ClaimDetailOf maps stored numbers onto the levels.
 */
#include "ncpdp/claim_mask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

using ncpdp::ClaimDetail;

// Claims and log texts are written as the log shows them: every byte
// outside 0x20..0x7E as \xHH.
std::string Bytes(const std::string& written)
{
    std::string bytes;
    for (size_t i = 0; i < written.size(); ++i) {
        // Any backslash followed by x starts an escape, so a literal \x in a case text would be
        // decoded too.
        if (written.compare(i, 2, "\\x") == 0) {
            bytes += static_cast<char>(std::stoi(written.substr(i + 2, 2), nullptr, 16));
            // Together with the loop's ++i this skips all four characters of the escape.
            i += 3;
        } else {
            bytes += written[i];
        }
    }
    return bytes;
}

std::string Written(const std::string& bytes)
{
    std::string written;
    for (unsigned char c : bytes) {
        char hex[8];
        // Upper-case hex, matching the case texts; the 8-byte buffer holds the four characters and
        // the terminator.
        std::snprintf(hex, sizeof hex, "\\x%.2X", c);
        // Only bytes outside printable ASCII are escaped, which makes this the inverse of Bytes.
        written += c >= 0x20 && c <= 0x7E ? std::string(1, static_cast<char>(c)) : hex;
    }
    return written;
}

struct Case {
    const char* label;
    std::string claim;
    std::string routing;  // level 0
    std::string masked;   // level 1
};

// Lets gtest print a failing case by its label instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.label;
}

// Masking keeps each value's length: C2987654321 becomes C2 and nine stars, and D9150{ becomes D9
// and four. In the rejected response the AM21 values ANR, FA02, FB70, FB75 and 4F1 stay readable
// while the names, birth date and message are starred. A value cut short, as in CCJO, has what is
// there starred. A leading byte such as 0x02 or 0x06 stays in front of the count, which covers the
// whole text, and one byte is written "1 byte".
const Case Cases[] = {
    {"Claim51",
     R"(61002051B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2987654321\x1CCCJOHN\x1CCDSMITH\x1E\x1CAM01\x1CC419800101\x1CC51\x1D\x1E\x1CAM07\x1CEM1\x1CD20000001\x1CE103\x1CD700093101001\x1CE730000\x1CD30\x1CD530\x1CD61\x1CD80\x1CDE20261201\x1E\x1CAM11\x1CD9150{\x1CDC25{\x1CDQ175{\x1CDU175{)",
     "[219 bytes: BIN=610020 Version=51 Code=B1 PCN=TUQSIM Count=1 Provider=1234567893 Date=20261209]",
     R"(61002051B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2*********\x1CCC****\x1CCD*****\x1E\x1CAM01\x1CC4********\x1CC5*\x1D\x1E\x1CAM07\x1CEM*\x1CD2*******\x1CE1**\x1CD7***********\x1CE7*****\x1CD3*\x1CD5**\x1CD6*\x1CD8*\x1CDE********\x1E\x1CAM11\x1CD9****\x1CDC***\x1CDQ****\x1CDU****)"},
    {"ClaimD0",
     R"(610020D0B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2987654321\x1CCCJOHN\x1CCDSMITH\x1E\x1CAM01\x1CC419800101\x1CC51\x1D\x1E\x1CAM07\x1CEM1\x1CD2000000000001\x1CE103\x1CD700093101001\x1CE730000\x1CD30\x1CD530\x1CD61\x1CD80\x1CDE20261201\x1E\x1CAM11\x1CD9150{\x1CDC25{\x1CDQ175{\x1CDU175{)",
     "[224 bytes: BIN=610020 Version=D0 Code=B1 PCN=TUQSIM Count=1 Provider=1234567893 Date=20261209]",
     R"(610020D0B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2*********\x1CCC****\x1CCD*****\x1E\x1CAM01\x1CC4********\x1CC5*\x1D\x1E\x1CAM07\x1CEM*\x1CD2************\x1CE1**\x1CD7***********\x1CE7*****\x1CD3*\x1CD5**\x1CD6*\x1CD8*\x1CDE********\x1E\x1CAM11\x1CD9****\x1CDC***\x1CDQ****\x1CDU****)"},
    {"ClaimF6WithRoutingPrefix",
     R"(HN.610020F6B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2987654321\x1CCCJOHN\x1CCDSMITH\x1E\x1CAM01\x1CC419800101\x1CC51\x1D\x1E\x1CAM07\x1CEM1\x1CD2000000000001\x1CE103\x1CD700093101001)",
     "[158 bytes: BIN=610020 Version=F6 Code=B1 PCN=TUQSIM Count=1 Provider=1234567893 Date=20261209]",
     R"(HN.610020F6B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2*********\x1CCC****\x1CCD*****\x1E\x1CAM01\x1CC4********\x1CC5*\x1D\x1E\x1CAM07\x1CEM*\x1CD2************\x1CE1**\x1CD7***********)"},
    {"FourTransactions",
     R"(610020D0B1TUQSIM    4011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2987654321\x1CCCJOHN\x1D\x1E\x1CAM07\x1CD2000000000001\x1D\x1E\x1CAM07\x1CD2000000000002\x1D\x1E\x1CAM07\x1CD2000000000003\x1D\x1E\x1CAM07\x1CD2000000000004)",
     "[169 bytes: BIN=610020 Version=D0 Code=B1 PCN=TUQSIM Count=4 Provider=1234567893 Date=20261209]",
     R"(610020D0B1TUQSIM    4011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2*********\x1CCC****\x1D\x1E\x1CAM07\x1CD2************\x1D\x1E\x1CAM07\x1CD2************\x1D\x1E\x1CAM07\x1CD2************\x1D\x1E\x1CAM07\x1CD2************)"},
    {"CutShortInAField",
     R"(610020D0B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2987654321\x1CCCJO)",
     "[79 bytes: BIN=610020 Version=D0 Code=B1 PCN=TUQSIM Count=1 Provider=1234567893 Date=20261209]",
     R"(610020D0B1TUQSIM    1011234567893     20261209CORVANESIM\x1E\x1CAM04\x1CC2*********\x1CCC**)"},
    // Too short to be told from a chunk of a serial line.
    {"CutShortInTheHeader", "610020D0B1TUQSIM    1", "[21 bytes]", "[21 bytes]"},
    {"RejectedResponseD0",
     R"(D0B11R011234567893     20261209\x1E\x1CAM20\x1CF4CALL 800 555 0100\x1E\x1CAM29\x1CCAJOHN\x1CCBSMITH\x1CC419800101\x1D\x1E\x1CAM21\x1CANR\x1CFA02\x1CFB70\x1CFB75\x1C4F1)",
     "[119 bytes: Version=D0 Code=B1 Count=1 Status=R]",
     R"(D0B11R011234567893     20261209\x1E\x1CAM20\x1CF4*****************\x1E\x1CAM29\x1CCA****\x1CCB*****\x1CC4********\x1D\x1E\x1CAM21\x1CANR\x1CFA02\x1CFB70\x1CFB75\x1C4F1)"},
    // Its values carry no field ids to tell them by.
    {"OlderFixedLayout", "61006632B1PATIENTJOHN19800101", "[29 bytes]", "[29 bytes]"},
    {"NotNcpdpAtAll", R"(\x02JOHN SMITH 19800101\x03)", R"(\x02[21 bytes])", R"(\x02[21 bytes])"},
    {"AckAlone", R"(\x06)", R"(\x06[1 byte])", R"(\x06[1 byte])"},
    // A cardholder ID whose seventh digit is a 5 reads like a BIN and a 5.x version.
    {"ChunkOfASerialLine", R"(987654521\x1CCCJOHN\x1CCDSMITH)", "[24 bytes]", "[24 bytes]"},
};

class ClaimMaskTest : public testing::TestWithParam<Case> {};

TEST_P(ClaimMaskTest, EachLevelKeepsWhatItSays)
{
    const Case& c = GetParam();
    std::string claim = Bytes(c.claim);
    // The output is escaped so it can be compared with the escaped expectations.
    EXPECT_EQ(Written(ncpdp::ClaimForLog(claim, ClaimDetail::Routing)), c.routing);
    EXPECT_EQ(Written(ncpdp::ClaimForLog(claim, ClaimDetail::Masked)), c.masked);
    // Whole is compared raw because it must give back every byte, the routing prefix included.
    EXPECT_EQ(ncpdp::ClaimForLog(claim, ClaimDetail::Whole), claim);
}

INSTANTIATE_TEST_SUITE_P(Claims, ClaimMaskTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST(ClaimMaskTest, StoredNumbersOutsideTheLevelsMask)
{
    // Stored numbers 0, 1 and 2 map to the levels in order; any other value, such as 3 or -1, gets
    // Masked.
    EXPECT_EQ(ncpdp::ClaimDetailOf(0), ClaimDetail::Routing);
    EXPECT_EQ(ncpdp::ClaimDetailOf(1), ClaimDetail::Masked);
    EXPECT_EQ(ncpdp::ClaimDetailOf(2), ClaimDetail::Whole);
    EXPECT_EQ(ncpdp::ClaimDetailOf(3), ClaimDetail::Masked);
    EXPECT_EQ(ncpdp::ClaimDetailOf(-1), ClaimDetail::Masked);
}

} // namespace
