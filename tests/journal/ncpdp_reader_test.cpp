/*
 * Checks how ReadClaimRouting takes routing fields and prescription numbers out of a claim, and
 * how ReadAnswer sums up a response as a header status plus one status and one code list per
 * transaction. Claim and AnswerHeader build the texts field by field, so expected values can be
 * read off the builders. The older-layout reply comes from createNcpdpRejectResponse instead,
 * which ties the reader to what that builder writes.
 */
#include "journal/ncpdp_reader.h"

#include "base/control_chars.h"
#include "reject/ncpdp_reject.h"

#include <gtest/gtest.h>

namespace {

// One-byte strings of the separator constants, so texts can be joined with +.
const std::string FS(1, kFs);
const std::string GS(1, kGs);
const std::string RS(1, kRs);

// A claim's 56-byte request header, then a patient segment and transactions.
std::string Claim(const std::string& version, const std::vector<std::string>& rx)
{
    // BIN 6, version 2, code 2, PCN 10, count 1, qualifier 2, padded provider 15, date 8 and
    // vendor 10 make 56 bytes. The count stays one digit, and the header 56 bytes, only while rx
    // has fewer than ten numbers.
    std::string claim = "610066" + version + "B1" "PCN1234567" + std::to_string(rx.size())
                        + "01" "1234567890     " "20261209" "SOFTWARE01";
    claim += RS + FS + "AM01" + FS + "CASMITH" + FS + "C419600101";
    for (const std::string& number : rx)
        claim += GS + RS + FS + "AM07" + FS + "EM1" + FS + "D2" + number + FS + "D700012345678";
    return claim;
}

std::string AnswerHeader(const std::string& version, char count, char status)
{
    // A 31-byte response header with the count and the status as single bytes.
    return version + "B1" + std::string(1, count) + std::string(1, status) + "01" "1234567890     " "20261209";
}

TEST(NcpdpReaderTest, ClaimRoutingFieldsAndPrescriptionsIn51D0AndF6)
{
    for (const auto& [version, rx] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"51", {"0004711"}}, {"D0", {"000000004711", "000000004712"}}, {"F6", {"000000004713"}}}) {
        // The routing prefix must be skipped before the header spans are read.
        ClaimRouting routing = ReadClaimRouting("HN." + Claim(version, rx));
        EXPECT_EQ(routing.bin, "610066");
        EXPECT_EQ(routing.version, version);
        EXPECT_EQ(routing.transactionCode, "B1");
        EXPECT_EQ(routing.pcn, "PCN1234567");
        EXPECT_EQ(routing.transactionCount, static_cast<int>(rx.size()));
        EXPECT_EQ(routing.provider, "1234567890");
        EXPECT_EQ(routing.serviceDate, "20261209");
        // Numbers keep their leading zeros and their version's width: seven digits in 5.1, twelve
        // in D.0 and F6.
        EXPECT_EQ(routing.rx, rx);
    }
}

TEST(NcpdpReaderTest, OlderClaimGivesItsHeadFieldsOnly)
{
    // The test expects a count of 2, but no PCN and no prescriptions, from this layout.
    ClaimRouting routing = ReadClaimRouting("610066" "3C" "12" "PCN1234567 SOMETHING ELSE");
    EXPECT_EQ(routing.version, "3C");
    EXPECT_EQ(routing.transactionCode, "12");
    EXPECT_EQ(routing.transactionCount, 2);
    EXPECT_TRUE(routing.pcn.empty());
    EXPECT_TRUE(routing.rx.empty());
}

TEST(NcpdpReaderTest, AnswersInEveryLayout)
{
    struct Case {
        std::string name;
        std::string answer;
        bool readable;
        std::string header;
        std::vector<std::string> statuses;
        std::vector<std::string> codes;
    };
    std::string paid51 = AnswerHeader("51", '1', 'A') + RS + FS + "AM20" + FS + "F4CLAIM PAID" + GS + RS + FS
                         + "AM21" + FS + "ANP" + FS + "F30000000042";
    // The header says A even though the first transaction is rejected, so headerStatus comes from
    // the header. Several FB codes are joined by one space, and a transaction with no FB gets an
    // empty string.
    std::string rejectedD0 = AnswerHeader("D0", '2', 'A') + RS + FS + "AM20" + FS + "F4CLAIM REJECTED" + GS + RS
                             + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB75" + FS + "FB88" + GS + RS + FS
                             + "AM21" + FS + "ANP";
    std::string rejectedF6 = AnswerHeader("F6", '1', 'R') + RS + FS + "AM20" + FS + "F4CLAIM REJECTED" + GS + RS
                             + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB07";
    std::string olderReject;
    // The 50-byte older header declares 02. The expected summary has two rejected transactions,
    // each with 9270 split into 92 and 70.
    ASSERT_EQ(createNcpdpRejectResponse(("610066" "3C" "02" + std::string(40, ' ')).c_str(), 50, "9270",
                                        "TUQ07 PROCESSOR UNAVAILABLE (X)", olderReject),
              RejectResponseBuilt);
    // A text shorter than a header, or an AM21 segment without its AN field, is unreadable and
    // leaves every other member empty.
    std::vector<Case> cases{
        {"paid 5.1", paid51, true, "A", {"P"}, {""}},
        {"rejected D.0", rejectedD0, true, "A", {"R", "P"}, {"75 88", ""}},
        {"rejected F6", rejectedF6, true, "R", {"R"}, {"07"}},
        {"older layout", olderReject, true, "A", {"R", "R"}, {"92 70", "92 70"}},
        {"too short", "51B", false, "", {}, {}},
        {"status field missing", AnswerHeader("51", '1', 'A') + GS + RS + FS + "AM21" + FS + "F3X", false, "", {}, {}},
    };
    for (const Case& c : cases) {
        AnswerSummary summary = ReadAnswer(c.answer);
        EXPECT_EQ(summary.readable, c.readable) << c.name;
        EXPECT_EQ(summary.headerStatus, c.header) << c.name;
        EXPECT_EQ(summary.statuses, c.statuses) << c.name;
        EXPECT_EQ(summary.codes, c.codes) << c.name;
    }
}

} // namespace
