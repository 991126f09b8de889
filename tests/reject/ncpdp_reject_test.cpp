/*
 * Tests createNcpdpRejectResponse, which takes a claim, a string of two-character reject codes and
 * a message, and builds a reject response. Claims of version 5.1, D0 and F6 get the segment layout
 * of the fixtures; other versions get a fixed-position layout, built here by OlderClaimResponse
 * and OlderReversalResponse. The first defect in the claim's header is coded ahead of the
 * requested codes, turns the status to R and is logged with the claim. Each layout has its own
 * limits on codes, message length and fields, and each test reads the network log back without
 * time stamps.
 */
#include "reject/ncpdp_reject.h"

#include "base/general_log.h"
#include "ncpdp_fixtures.h"

#include <gtest/gtest.h>

using namespace ncpdp;

namespace {

// The catalogue's processor-unavailable text with system ID ABCDEFGH, used by most cases.
const std::string Message = "TUQ07 PROCESSOR UNAVAILABLE (ABCDEFGH)";

// If the builder does not return RejectResponseBuilt, this fails the test without stopping it. It
// still returns the output, so the comparison that follows shows what came out.
std::string Build(const std::string& claim, const std::string& codes, const std::string& message = Message)
{
    std::string out;
    int result = createNcpdpRejectResponse(claim.data(), static_cast<int>(claim.size()), codes.c_str(),
                                           message.c_str(), out);
    EXPECT_EQ(result, RejectResponseBuilt);
    return out;
}

// The log line for a missing or invalid header field; the claim appears through PrintableText
// exactly as it was passed, routing prefix included.
std::string DefectLine(const std::string& what, const std::string& claim)
{
    return "createNcpdpRejectResponse() Error: M/I " + what + ". ClaimData(" + PrintableText(claim) + ")";
}

std::string ManyCodes(int count)
{
    std::string codes;
    // Each pair is a letter and a digit, and all pairs are distinct: i = 0 gives A0, 9 gives A9,
    // 10 gives B0 and 119 gives L9. A test can therefore tell which codes were kept and in what
    // order.
    for (int i = 0; i < count; ++i)
        codes += std::string(1, static_cast<char>('A' + i / 10)) + std::string(1, static_cast<char>('0' + i % 10));
    return codes;
}

std::vector<std::string> Pairs(const std::string& codes)
{
    std::vector<std::string> pairs;
    for (size_t i = 0; i < codes.size(); i += 2)
        pairs.push_back(codes.substr(i, 2));
    return pairs;
}

// Fixed-position responses of claims that are not version 5.
std::string OlderBlock(const std::string& countAndCodes, const std::string& message)
{
    // One 424-byte block per transaction. GS, R, the count and the codes are padded to 44 bytes.
    // The message runs up to byte 86, so it holds at most 42 characters. FS FP is padded to 249
    // and FS FQ to 424.
    std::string block = GS + "R" + countAndCodes;
    block.resize(44, ' ');
    block += message;
    block.resize(86, ' ');
    block += FS + "FP";
    block.resize(249, ' ');
    block += FS + "FQ";
    block.resize(424, ' ');
    return block;
}

std::string OlderClaimResponse(const std::string& head, char status, int blocks, const std::string& countAndCodes,
                               const std::string& message)
{
    // The head (version and transaction code), the status, FS FO and eight blanks, then as many
    // identical blocks as the claim calls for.
    std::string out = head + std::string(1, status) + FS + "FO" + std::string(8, ' ');
    for (int i = 0; i < blocks; ++i)
        out += OlderBlock(countAndCodes, message);
    return out;
}

std::string OlderReversalResponse(const std::string& head, const std::string& countAndCodes, const std::string& message)
{
    // A reversal has no blocks. The head, R and the codes are padded to 27 bytes, then the message
    // runs up to byte 100, which leaves 73 characters for it.
    std::string out = head + "R" + countAndCodes;
    out.resize(27, ' ');
    out += message;
    out.resize(100, ' ');
    return out;
}

// "61006632" + transaction code + the rest of an older claim.
std::string OlderClaim(const std::string& transactionCode)
{
    return "61006632" + transactionCode + "PCN1234567" "1" "01" "1234567890     " "20261209";
}

} // namespace

class NcpdpReject : public NetLogTest {};

TEST_F(NcpdpReject, WellFormedClaimRejectsItsTransactionAndEchoesItsReference)
{
    std::string expected = ResponseHeader() + MessageSegment(Message) + StatusSegment({"92"})
                           + ClaimSegment("EM1", "D20004711");
    // A whole claim keeps status A. It gets one status segment with the requested code, then a
    // claim segment echoing EM and D2.
    EXPECT_EQ(Build(Claim51(), "92"), expected);
    // No defect and no alert, so the log stays empty.
    EXPECT_TRUE(logLines().empty());
}

// length is where the claim is cut, code is the defect code expected in front, what is the field
// name in the log line, and header is the expected 31-byte response header.
struct CutCase {
    size_t length;
    const char* code;
    const char* what;
    std::string header;
};

class NcpdpRejectCut : public NetLogTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(NcpdpRejectCut, FirstMissingHeaderFieldIsCodedInFront)
{
    const CutCase& c = GetParam();
    std::string claim = Claim51().substr(0, c.length);
    // A version 5 response header is 31 bytes: version 2, transaction code 2, count 1, status 1,
    // qualifier 2, provider ID 15 and date 8.
    ASSERT_EQ(c.header.size(), 31u);
    // A cut claim has no transactions, so there is no claim segment. The defect code comes before
    // the requested one in a single status segment.
    std::string expected = c.header + MessageSegment(Message) + StatusSegment({c.code, "92"});
    EXPECT_EQ(Build(claim, "92"), expected);
    EXPECT_EQ(logLines(), std::vector<std::string>{DefectLine(c.what, claim)});
}

// The request header holds bin 6 bytes, version 2, code 2, PCN 10, count 1, qualifier 2, provider
// ID 15, date 8 and vendor ID 10. A cut echoes what it reached and blanks the rest. At 22 bytes
// only the qualifier's first byte, 0, survives. At 20 the PCN is whole but the count is missing,
// which is coded A9. At 50 the header is whole except the vendor ID, which the response does not
// carry, so the code is AK.
INSTANTIATE_TEST_SUITE_P(Version5, NcpdpRejectCut, ::testing::Values(
    CutCase{7, "02", "version/release number", "5    R" + std::string(25, ' ')},
    CutCase{9, "03", "transaction code", "51B  R" + std::string(25, ' ')},
    CutCase{15, "04", "processor control number", "51B1 R" + std::string(25, ' ')},
    CutCase{20, "A9", "(Missing) transaction count", "51B1 R" + std::string(25, ' ')},
    CutCase{22, "B2", "service provider id qualifier", "51B11R0" + std::string(24, ' ')},
    CutCase{30, "05", "service provider id", "51B11R011234567" + std::string(16, ' ')},
    CutCase{40, "15", "date of service", "51B11R011234567890     20" + std::string(6, ' ')},
    CutCase{50, "AK", "software vendor/certification id", "51B11R011234567890     20261209"}),
    [](const auto& info) { return std::string(info.param.code); });

TEST_F(NcpdpReject, RoutingPrefixIsSkippedButLogged)
{
    // Each prefix, in either case, is stepped over both for the whole claim and for the claim cut
    // at 40 bytes.
    for (const std::string prefix : {"HN.", "hn.", "HS.", "hS.", "P."}) {
        EXPECT_EQ(Build(prefix + Claim51(), "92"), Build(Claim51(), "92")) << prefix;
        EXPECT_EQ(Build(prefix + Claim51().substr(0, 40), "92"), Build(Claim51().substr(0, 40), "92")) << prefix;
    }
    // The defect line shows the claim with its prefix, as it was passed.
    std::string prefixed = "HN." + Claim51().substr(0, 40);
    Build(prefixed, "92");
    EXPECT_EQ(logLines().back(), DefectLine("date of service", prefixed));
}

struct TransactionsCase {
    const char* name;
    std::string claim;
    std::string expected;
};

class NcpdpRejectTransactions : public NetLogTest, public ::testing::WithParamInterface<TransactionsCase> {};

TEST_P(NcpdpRejectTransactions, OneStatusSegmentPerTransaction)
{
    // None of these claims has a header defect, so nothing is logged.
    EXPECT_EQ(Build(GetParam().claim, "92"), GetParam().expected);
    EXPECT_TRUE(logLines().empty());
}

// Each transaction gets its own status segment. A claim segment follows only when D2 is present,
// and never for the eligibility code E1. The answer follows the header's count: three counted but
// two sent still gives three status segments, and four counted with five sent plus 9000 bytes
// gives four. EM is cut to 1 byte and D2 to 7, so 12 and 123456789 come back as 1 and 1234567.
INSTANTIATE_TEST_SUITE_P(Version5, NcpdpRejectTransactions, ::testing::Values(
    TransactionsCase{"ThreeTransactions",
        RequestHeader('3') + PatientSegment() + Transaction("1", "0000001") + Transaction("2", "0000002")
            + Transaction("3", "0000003"),
        ResponseHeader('3') + MessageSegment(Message)
            + StatusSegment({"92"}) + ClaimSegment("EM1", "D20000001")
            + StatusSegment({"92"}) + ClaimSegment("EM2", "D20000002")
            + StatusSegment({"92"}) + ClaimSegment("EM3", "D20000003")},
    TransactionsCase{"MiddleTransactionWithoutReference",
        RequestHeader('3') + PatientSegment() + Transaction("1", "0000001")
            + GS + RS + FS + "AM07" + FS + "EM1" + FS + "E103" + Transaction("3", "0000003"),
        ResponseHeader('3') + MessageSegment(Message)
            + StatusSegment({"92"}) + ClaimSegment("EM1", "D20000001")
            + StatusSegment({"92"})
            + StatusSegment({"92"}) + ClaimSegment("EM3", "D20000003")},
    TransactionsCase{"FewerTransactionsThanCounted",
        RequestHeader('3') + PatientSegment() + Transaction("1", "0000001") + Transaction("2", "0000002"),
        ResponseHeader('3') + MessageSegment(Message)
            + StatusSegment({"92"}) + ClaimSegment("EM1", "D20000001")
            + StatusSegment({"92"}) + StatusSegment({"92"})},
    TransactionsCase{"MoreTransactionsThanAllowed",
        RequestHeader('4') + PatientSegment() + Transaction("1", "0000001") + Transaction("2", "0000002")
            + Transaction("3", "0000003") + Transaction("4", "0000004") + Transaction("5", "0000005")
            + std::string(9000, 'x'),
        ResponseHeader('4') + MessageSegment(Message)
            + StatusSegment({"92"}) + ClaimSegment("EM1", "D20000001")
            + StatusSegment({"92"}) + ClaimSegment("EM2", "D20000002")
            + StatusSegment({"92"}) + ClaimSegment("EM3", "D20000003")
            + StatusSegment({"92"}) + ClaimSegment("EM4", "D20000004")},
    TransactionsCase{"LongFieldsAreCut",
        RequestHeader() + PatientSegment() + Transaction("12", "123456789"),
        ResponseHeader() + MessageSegment(Message) + StatusSegment({"92"}) + ClaimSegment("EM1", "D21234567")},
    TransactionsCase{"EligibilityHasNoClaimSegment",
        RequestHeader('1', "E1") + PatientSegment() + Transaction("1", "0000001"),
        ResponseHeader('1', 'A', "E1") + MessageSegment(Message) + StatusSegment({"92"})},
    TransactionsCase{"HeaderOnly",
        RequestHeader() + "TRAILING",
        ResponseHeader() + MessageSegment(Message) + StatusSegment({"92"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NcpdpReject, InvalidTransactionCountIsAlwaysLogged)
{
    // X is not a digit. The count is echoed as it stands, the status becomes R, and A9 goes before
    // the requested code.
    std::string claim = RequestHeader('X') + PatientSegment() + Transaction("1", "0000001");
    EXPECT_EQ(Build(claim, "92"), ResponseHeader('X', 'R') + MessageSegment(Message) + StatusSegment({"A9", "92"})
                                      + ClaimSegment("EM1", "D20000001"));

    // The count is the first defect; the missing date of service is not coded.
    std::string cut = claim.substr(0, 40);
    EXPECT_EQ(Build(cut, "92"), "51B1XR011234567890     20" + std::string(6, ' ') + MessageSegment(Message)
                                    + StatusSegment({"A9", "92"}));
    // The invalid count is logged both for the whole claim and for the cut one.
    EXPECT_EQ(logLines(), (std::vector<std::string>{DefectLine("(Invalid) transaction count(X)", claim),
                                                    DefectLine("(Invalid) transaction count(X)", cut)}));
}

TEST_F(NcpdpReject, TooManyCodesAreLimitedAndHeaderCodeTakesTheLastPlace)
{
    // 120 codes against a limit of 99: only the first 198 characters, A0 to J8, are sent.
    std::string codes = ManyCodes(120);
    std::vector<std::string> first99 = Pairs(codes.substr(0, 198));
    EXPECT_EQ(Build(Claim51(), codes),
              ResponseHeader() + MessageSegment(Message) + StatusSegment(first99) + ClaimSegment("EM1", "D20004711"));

    // With a header defect, code 15 goes first and takes one of the 99 places. That leaves room
    // for 98 requested codes, A0 to J7.
    std::vector<std::string> withHeaderCode = Pairs("15" + codes.substr(0, 196));
    EXPECT_EQ(Build(Claim51().substr(0, 40), codes),
              "51B11R011234567890     20" + std::string(6, ' ') + MessageSegment(Message) + StatusSegment(withHeaderCode));

    // Each call logs the alert first, and the cut claim then logs its defect.
    std::string alert = "createNcpdpRejectResponse() Alert: Too many (120) error codes specified.  (Max allows is 99.)";
    EXPECT_EQ(logLines(), (std::vector<std::string>{alert, alert, DefectLine("date of service", Claim51().substr(0, 40))}));
}

TEST_F(NcpdpReject, HeaderCodeAlreadyRequestedIsNotRepeated)
{
    // 15 is already among the requested codes, so it is not added again and the requested order
    // stays.
    EXPECT_EQ(Build(Claim51().substr(0, 40), "9215"),
              "51B11R011234567890     20" + std::string(6, ' ') + MessageSegment(Message) + StatusSegment({"92", "15"}));
}

TEST_F(NcpdpReject, MessageIsCutToTheLayout)
{
    std::string longMessage(250, 'M');
    // The same 250-character message is cut to 200 in the segment layout, to 42 in an older claim
    // block and to 73 in an older reversal.
    EXPECT_EQ(Build(Claim51(), "92", longMessage),
              ResponseHeader() + MessageSegment(std::string(200, 'M')) + StatusSegment({"92"})
                  + ClaimSegment("EM1", "D20004711"));
    EXPECT_EQ(Build(OlderClaim("01"), "92", longMessage),
              OlderClaimResponse("3201", 'A', 1, "0192", std::string(42, 'M')));
    EXPECT_EQ(Build(OlderClaim("11"), "92", longMessage),
              OlderReversalResponse("3211", "0192", std::string(73, 'M')));
}

// Versions no other test here sends: the memory of versions logged is the
// process's.
TEST_F(NcpdpReject, UnknownVersionIsLoggedOnceAndAnsweredInTheOlderLayout)
{
    struct Case {
        std::string version;
        std::string shown;
    };
    // The last version is two non-printable bytes, which the log shows as hex escapes.
    const std::vector<Case> cases{{"G1", "G1"}, {"f6", "f6"}, {std::string("\x01\xFE"), "\\x01\\xFE"}};
    for (const Case& c : cases) {
        std::string claim = "610066" + c.version + "01" "PCN1234567" "1" "01" "1234567890     " "20261209";
        // Each version is sent twice and answered the same both times: status A, one block, and
        // the version with transaction code 01 as the head.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Build(claim, "92"), OlderClaimResponse(c.version + "01", 'A', 1, "0192", Message)) << c.shown;
    }
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back("createNcpdpRejectResponse() Alert: Unknown version/release(" + c.shown
                           + "), answered in the older fixed layout; logged once per version.");
    // One alert per version, though each version was sent twice.
    EXPECT_EQ(logLines(), expected);
}

struct BadArgumentsCase {
    const char* codes;
    const char* message;
    const char* log;
};

class NcpdpRejectArguments : public NetLogTest, public ::testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(NcpdpRejectArguments, AreRefusedWithTheirLogLine)
{
    std::string claim = Claim51();
    std::string out = "left over";
    // Bad arguments return RejectBadArguments, empty the output and log one error line. An empty
    // message is refused like a null one, and codes of odd length are refused too.
    EXPECT_EQ(createNcpdpRejectResponse(claim.data(), static_cast<int>(claim.size()), GetParam().codes,
                                        GetParam().message, out),
              RejectBadArguments);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(logLines(), std::vector<std::string>{std::string("createNcpdpRejectResponse() Error: ") + GetParam().log});
}

INSTANTIATE_TEST_SUITE_P(Arguments, NcpdpRejectArguments, ::testing::Values(
    BadArgumentsCase{"92", nullptr, "message is NULL"},
    BadArgumentsCase{"92", "", "message is NULL"},
    BadArgumentsCase{nullptr, "M", "codes is NULL or empty string"},
    BadArgumentsCase{"", "M", "codes is NULL or empty string"},
    BadArgumentsCase{"9", "M", "Specify codes in pairs of 2 characters"},
    BadArgumentsCase{"929", "M", "Specify codes in pairs of 2 characters"}));

// log is the exact list of lines expected in the network log.
struct OlderCase {
    const char* name;
    std::string claim;
    std::string expected;
    std::vector<std::string> log;
};

class NcpdpRejectOlder : public NetLogTest, public ::testing::WithParamInterface<OlderCase> {};

TEST_P(NcpdpRejectOlder, FixedPositionLayout)
{
    EXPECT_EQ(Build(GetParam().claim, "92"), GetParam().expected);
    EXPECT_EQ(logLines(), GetParam().log);
}

// Neither text begins like a claim, in either case, so both are answered as claims with a missing
// bin number.
const std::string Recap = "3280TADVPCS RECAP AVAILABILITY TEST SUCCESSFUL";
const std::string RecapLower = "3280tadvpcs recap availability test successful";

// Transaction codes 01 and 11 give one block and 02 gives two. 12 is logged as a reversal code
// defect and answered R with code 03 and two blocks. B5 is logged as out of range and answered
// with one block. Cut claims and texts that are not claims get blank heads and code 01, except a
// cut inside the transaction code, which keeps the bytes it reached and gets code 03.
INSTANTIATE_TEST_SUITE_P(Older, NcpdpRejectOlder, ::testing::Values(
    OlderCase{"TwoTransactions", OlderClaim("02"), OlderClaimResponse("3202", 'A', 2, "0192", Message), {}},
    OlderCase{"Reversal", OlderClaim("11"), OlderReversalResponse("3211", "0192", Message), {}},
    OlderCase{"BadReversalCode", OlderClaim("12"), OlderClaimResponse("3212", 'R', 2, "020392", Message),
              {DefectLine("(reversal) transaction code", OlderClaim("12"))}},
    OlderCase{"CountOutOfRange", OlderClaim("B5"), OlderClaimResponse("32B5", 'R', 1, "020392", Message),
              {"createNcpdpRejectResponse() Error: M/I transaction code(B5).ClaimData(" + OlderClaim("B5")
               + "), Using Claims=1."}},
    OlderCase{"CutInTransactionCode", OlderClaim("01").substr(0, 9), OlderClaimResponse("320 ", 'R', 1, "020392", Message),
              {DefectLine("transaction code", OlderClaim("01").substr(0, 9))}},
    OlderCase{"CutInBinNumber", "610", OlderClaimResponse("    ", 'R', 1, "020192", Message),
              {DefectLine("bin number", "610")}},
    OlderCase{"RecapText", Recap, OlderClaimResponse("    ", 'R', 1, "020192", Message),
              {DefectLine("bin number", Recap)}},
    OlderCase{"RecapTextAnyCase", RecapLower, OlderClaimResponse("    ", 'R', 1, "020192", Message),
              {DefectLine("bin number", RecapLower)}},
    OlderCase{"ResponseHandedBack", "12345" + FS + "RESPONSE", OlderClaimResponse("    ", 'R', 1, "020192", Message),
              {DefectLine("bin number", "12345" + FS + "RESPONSE")}},
    OlderCase{"OlderResponseHandedBack", "3211A", OlderClaimResponse("    ", 'R', 1, "020192", Message),
              {DefectLine("bin number", "3211A")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NcpdpReject, Version5ResponseHandedBackKeepsTheSegmentLayout)
{
    std::string response = ResponseHeader() + MessageSegment("APPROVED");
    // A version 5 response handed back as a claim is coded 01 for the bin number. The answer still
    // keeps the segment layout, with a blank header marked R.
    EXPECT_EQ(Build(response, "92"),
              "     R" + std::string(25, ' ') + MessageSegment(Message) + StatusSegment({"01", "92"}));
    EXPECT_EQ(logLines(), std::vector<std::string>{DefectLine("bin number", response)});
}

TEST_F(NcpdpReject, AbsentClaimStillGetsAResponse)
{
    std::string out;
    // With no claim at all the builder still answers, in the older layout with a blank head and
    // code 01 before the requested one.
    EXPECT_EQ(createNcpdpRejectResponse(nullptr, 0, "92", Message.c_str(), out), RejectResponseBuilt);
    EXPECT_EQ(out, OlderClaimResponse("    ", 'R', 1, "020192", Message));
    EXPECT_EQ(logLines(), std::vector<std::string>{"createNcpdpRejectResponse() Error: claimData is NULL"});
}

TEST_F(NcpdpReject, OlderLayoutLimitsCodesToTwenty)
{
    std::string codes = ManyCodes(25);
    // 25 codes in the older layout: the count reads 20, followed by the first 40 characters, A0 to
    // B9.
    EXPECT_EQ(Build(OlderClaim("01"), codes), OlderClaimResponse("3201", 'A', 1, "20" + codes.substr(0, 40), Message));
    EXPECT_EQ(logLines(), std::vector<std::string>{
        "createNcpdpRejectResponse() Alert: Too many (25) error codes specified.  (Max allows is 20.)"});
}

TEST_F(NcpdpReject, ReversalSendsOnlyTheCodesThatFitBeforeTheMessage)
{
    std::string codes = ManyCodes(15);
    // The head, R and the count take 7 of the 27 bytes before the message, leaving 20. Only the
    // first 10 of the 15 codes, A0 to A9, are sent, and the count reads 10.
    EXPECT_EQ(Build(OlderClaim("11"), codes, "SHORT"),
              OlderReversalResponse("3211", "10" + codes.substr(0, 20), "SHORT"));
}

namespace {

// The request header of a D.0 or F6 claim: the 5.1 positions with that version.
std::string RequestHeaderOf(const std::string& version, char count = '1')
{
    return "610066" + version + "B1" "PCN1234567" + std::string(1, count) + "01" "1234567890     " "20261209"
           "SOFTWARE01";
}

// One transaction per prescription number, numbered from 1 in field EM.
std::string ClaimOf(const std::string& version, const std::vector<std::string>& rxNumbers)
{
    // The count byte is '0' plus the number of prescriptions, so this helper serves for one to
    // nine of them.
    std::string claim = RequestHeaderOf(version, static_cast<char>('0' + rxNumbers.size())) + PatientSegment();
    for (size_t i = 0; i < rxNumbers.size(); ++i)
        claim += Transaction(std::to_string(i + 1), rxNumbers[i]);
    return claim;
}

// The alert given when more than 5 codes are requested for these versions.
std::string TooMany(int count)
{
    return "createNcpdpRejectResponse() Alert: Too many (" + std::to_string(count)
           + ") error codes specified.  (Max allows is 5.)";
}

struct D0Case {
    const char* name;
    std::string claim;
    std::string codes;
    std::string expected;
    std::vector<std::string> log;
    // Cases that leave message out use the catalogue text above.
    std::string message = Message;
};

} // namespace

class NcpdpRejectD0 : public NetLogTest, public ::testing::WithParamInterface<D0Case> {};

TEST_P(NcpdpRejectD0, SegmentLayoutWithTheLimitsOfD0)
{
    const D0Case& c = GetParam();
    EXPECT_EQ(Build(c.claim, c.codes, c.message), c.expected);
    EXPECT_EQ(logLines(), c.log);
}

namespace {

// The cases of D.0's limits, for a version that keeps them.
std::vector<D0Case> CasesWithD0Limits(const std::string& v)
{
    // Compared with 5.1, these cases keep D2 to 12 characters and the status segment to at most 5
    // codes. The header defects, their codes and the R status follow the same steps.
    const std::string oneClaim = ClaimOf(v, {"123456789012"});
    // A 7-byte claim falls back to the older layout with code 02. With six codes requested, five
    // are sent and an alert is logged. With five requested and a header defect, 15 goes first and
    // the fifth requested code, 78, is dropped without an alert, since no more than five were
    // asked for.
    return {
        D0Case{"OneTransaction", oneClaim, "92",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012",
            {}},
        D0Case{"FourTransactions", ClaimOf(v, {"100000000001", "100000000002", "100000000003", "100000000004"}), "92",
            v + "B14A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM1" + FS + "D2100000000001"
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM2" + FS + "D2100000000002"
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM3" + FS + "D2100000000003"
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM4" + FS + "D2100000000004",
            {}},
        D0Case{"LongFieldsAreCut", RequestHeaderOf(v) + PatientSegment() + Transaction("12", "1234567890123"), "92",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012",
            {}},
        D0Case{"HeaderOnly", oneClaim.substr(0, 56), "92",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92",
            {}},
        // One byte of the version cannot tell D.0 from another version.
        D0Case{"CutInVersion", oneClaim.substr(0, 7), "92",
            OlderClaimResponse(v.substr(0, 1) + "   ", 'R', 1, "020292", Message),
            {DefectLine("version/release number", oneClaim.substr(0, 7))}},
        D0Case{"CutAfterVersion", oneClaim.substr(0, 8), "92",
            v + "   R" + std::string(25, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB03" + FS + "FB92",
            {DefectLine("transaction code", oneClaim.substr(0, 8))}},
        D0Case{"CutInTransactionCode", oneClaim.substr(0, 9), "92",
            v + "B  R" + std::string(25, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB03" + FS + "FB92",
            {DefectLine("transaction code", oneClaim.substr(0, 9))}},
        D0Case{"CutInProcessorControlNumber", oneClaim.substr(0, 15), "92",
            v + "B1 R" + std::string(25, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB04" + FS + "FB92",
            {DefectLine("processor control number", oneClaim.substr(0, 15))}},
        D0Case{"CutBeforeTransactionCount", oneClaim.substr(0, 20), "92",
            v + "B1 R" + std::string(25, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FBA9" + FS + "FB92",
            {DefectLine("(Missing) transaction count", oneClaim.substr(0, 20))}},
        D0Case{"CutInQualifier", oneClaim.substr(0, 22), "92",
            v + "B11R0" + std::string(24, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FBB2" + FS + "FB92",
            {DefectLine("service provider id qualifier", oneClaim.substr(0, 22))}},
        D0Case{"CutInProviderId", oneClaim.substr(0, 30), "92",
            v + "B11R011234567" + std::string(16, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB05" + FS + "FB92",
            {DefectLine("service provider id", oneClaim.substr(0, 30))}},
        D0Case{"CutInDateOfService", oneClaim.substr(0, 40), "92",
            v + "B11R011234567890     20" + std::string(6, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB15" + FS + "FB92",
            {DefectLine("date of service", oneClaim.substr(0, 40))}},
        D0Case{"CutInSoftwareVendor", oneClaim.substr(0, 50), "92",
            v + "B11R011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FBAK" + FS + "FB92",
            {DefectLine("software vendor/certification id", oneClaim.substr(0, 50))}},
        D0Case{"RoutingPrefix", "HN." + oneClaim, "92",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012",
            {}},
        D0Case{"RoutingPrefixOfACutClaim", "hn." + oneClaim.substr(0, 40), "92",
            v + "B11R011234567890     20" + std::string(6, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB15" + FS + "FB92",
            {DefectLine("date of service", "hn." + oneClaim.substr(0, 40))}},
        D0Case{"SixCodes", oneClaim, "707576777879",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA5"
                + FS + "FB70" + FS + "FB75" + FS + "FB76" + FS + "FB77" + FS + "FB78"
                + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012",
            {TooMany(6)}},
        D0Case{"SixCodesAndHeaderCode", oneClaim.substr(0, 40), "707576777879",
            v + "B11R011234567890     20" + std::string(6, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA5"
                + FS + "FB15" + FS + "FB70" + FS + "FB75" + FS + "FB76" + FS + "FB77",
            {TooMany(6), DefectLine("date of service", oneClaim.substr(0, 40))}},
        D0Case{"FiveCodesAndHeaderCode", oneClaim.substr(0, 40), "7075767778",
            v + "B11R011234567890     20" + std::string(6, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA5"
                + FS + "FB15" + FS + "FB70" + FS + "FB75" + FS + "FB76" + FS + "FB77",
            {DefectLine("date of service", oneClaim.substr(0, 40))}},
        D0Case{"MessageIsCut", oneClaim, "92",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4" + std::string(200, 'M')
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA1" + FS + "FB92"
                + RS + FS + "AM22" + FS + "EM1" + FS + "D2123456789012",
            {}, std::string(250, 'M')},
        D0Case{"ResponseHandedBack",
            v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4CLAIM PAID", "92",
            "     R" + std::string(25, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB01" + FS + "FB92",
            {DefectLine("bin number", v + "B11A011234567890     20261209" + RS + FS + "AM20" + FS + "F4CLAIM PAID")}},
        D0Case{"ShortResponseHandedBack", v + "B11R011234", "92",
            "     R" + std::string(25, ' ') + RS + FS + "AM20" + FS + "F4" + Message
                + GS + RS + FS + "AM21" + FS + "ANR" + FS + "FA2" + FS + "FB01" + FS + "FB92",
            {DefectLine("bin number", v + "B11R011234")}},
    };
}

// Names each instance after its case, for filtering.
std::string CaseName(const ::testing::TestParamInfo<D0Case>& info)
{
    return info.param.name;
}

} // namespace

// D0 and F6 run the same cases; only the version echoed in the responses and log lines differs.
INSTANTIATE_TEST_SUITE_P(D0, NcpdpRejectD0, ::testing::ValuesIn(CasesWithD0Limits("D0")), CaseName);
INSTANTIATE_TEST_SUITE_P(F6, NcpdpRejectD0, ::testing::ValuesIn(CasesWithD0Limits("F6")), CaseName);
