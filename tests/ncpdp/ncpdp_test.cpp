/*
 * Checks the NCPDP helpers that reading and masking build on. These are header spans and Slice,
 * per-version rules, known versions, routing prefixes, telling requests from responses, finding
 * field values by id, and splitting a request into transactions. RequestHeader writes a 56-byte
 * header whose field values all differ, so each span can be checked by the text it returns.
 */
#include "ncpdp/ncpdp.h"

#include "ncpdp/separators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string FS(1, kFs);
const std::string GS(1, kGs);
const std::string RS(1, kRs);

// A 56-byte request header of the given version, written out field by field.
std::string RequestHeader(const std::string& version)
{
    // 6 + 2 + 2 + 10 + 1 + 2 + 15 + 8 + 10 = 56 bytes, with the count fixed at 2.
    return "610066" + version + "B1" "PCN1234567" "2" "01" "1234567890     " "20261209" "SOFTWARE01";
}

TEST(NcpdpTest, RequestHeaderFieldsLieWhereTheSpansSay)
{
    std::string header = RequestHeader("D0");
    // Asserted first, since the slices below mean nothing if the header length is off.
    ASSERT_EQ(header.size(), ncpdp::request::HeaderSize);
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::Bin), "610066");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::Version), "D0");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::TransactionCode), "B1");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::ProcessorControlNumber), "PCN1234567");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::TransactionCount), "2");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::ProviderIdQualifier), "01");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::ProviderId), "1234567890     ");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::DateOfService), "20261209");
    EXPECT_EQ(ncpdp::Slice(header, ncpdp::request::SoftwareVendor), "SOFTWARE01");
}

TEST(NcpdpTest, SliceOfAShortTextIsCutOrEmpty)
{
    // The version span starts at byte 6. A 7-byte text yields the one byte there, and a 6-byte one
    // yields nothing instead of failing.
    EXPECT_EQ(ncpdp::Slice("6100665", ncpdp::request::Version), "5");
    EXPECT_EQ(ncpdp::Slice("610066", ncpdp::request::Version), "");
    EXPECT_EQ(ncpdp::Slice("", ncpdp::request::Bin), "");
}

TEST(NcpdpTest, EachVersionHasItsRules)
{
    struct Case {
        std::string version;
        bool segments;
        int maxRejectCodes;
        size_t prescriptionDigits;
    };
    // A 5 followed by any byte gets the 5.1 rules. Versions are matched case-sensitively. Anything
    // unlisted, the empty string included, gets no segments, 20 reject codes and no prescription
    // width.
    for (const Case& c : std::vector<Case>{{"51", true, 99, 7},
                                           {"5x", true, 99, 7},
                                           {"D0", true, 5, 12},
                                           {"F6", true, 5, 12},
                                           {"32", false, 20, 0},
                                           {"d0", false, 20, 0},
                                           {"f6", false, 20, 0},
                                           {"F7", false, 20, 0},
                                           {"", false, 20, 0}}) {
        const ncpdp::VersionRules& rules = ncpdp::RulesOf(c.version);
        EXPECT_EQ(rules.segments, c.segments) << c.version;
        EXPECT_EQ(rules.maxRejectCodes, c.maxRejectCodes) << c.version;
        EXPECT_EQ(rules.prescriptionDigits, c.prescriptionDigits) << c.version;
    }
}

TEST(NcpdpTest, KnownVersionsAreTheTablesAndThoseBefore5)
{
    struct Case {
        std::string version;
        bool known;
    };
    // Known versions are the table versions plus 02, 32, 3C and 42. Lower case, 60, F7, G1,
    // blanks, non-printing bytes and texts shorter than two bytes are not known.
    for (const Case& c : std::vector<Case>{{"51", true}, {"5x", true}, {"D0", true}, {"F6", true},
                                           {"02", true}, {"32", true}, {"3C", true}, {"42", true},
                                           {"d0", false}, {"f6", false}, {"F7", false}, {"G1", false},
                                           {"60", false}, {"  ", false}, {std::string("\x01\xFE"), false},
                                           {"3", false}, {"", false}}) {
        EXPECT_EQ(ncpdp::IsKnownVersion(c.version), c.known) << c.version;
    }
}

TEST(NcpdpTest, RoutingPrefixes)
{
    struct Case {
        std::string data;
        size_t length;
    };
    // Two-letter prefixes are accepted in either case, the one-letter P only in upper case, and no
    // prefix counts without its dot. WithoutRoutingPrefix must drop exactly the reported length.
    for (const Case& c : std::vector<Case>{{"HN.610066", 3}, {"hs.610066", 3}, {"P.610066", 2},
                                           {"p.610066", 0}, {"HN", 0}, {"610066", 0}, {"", 0}}) {
        EXPECT_EQ(ncpdp::RoutingPrefixLength(c.data), c.length) << c.data;
        EXPECT_EQ(ncpdp::WithoutRoutingPrefix(c.data), c.data.substr(c.length)) << c.data;
    }
}

TEST(NcpdpTest, RequestsAreToldFromResponses)
{
    // Responses start with the version where requests start with a six-byte BIN.
    std::string segmentResponse = "D0B11A" "01" "1234567890     " "20261209";
    std::string responseF6 = "F6B11R" "01" "1234567890     " "20261209";
    struct Case {
        std::string what;
        std::string data;
        bool request;
    };
    // A BIN and a known version, eight bytes in all, already make a request. A field separator
    // where the PCN would lie, an older reversal reply and the availability test text do not.
    for (const Case& c : std::vector<Case>{
             {"a request", RequestHeader("D0"), true},
             {"a request behind a prefix", "HN." + RequestHeader("51"), true},
             {"a short request", "610066D0", true},
             {"a segment response", segmentResponse + RS + FS + "AM20", false},
             {"a segment response of its header alone", segmentResponse, false},
             {"an F6 request", RequestHeader("F6"), true},
             {"an F6 response", responseF6 + RS + FS + "AM20", false},
             {"a separator where a request has its PCN", "32B1R" + FS + "FO", false},
             {"an older reversal's response", "3211R0101", false},
             {"the availability test answer", "3280tadvpcs recap availability test successful", false}}) {
        EXPECT_EQ(ncpdp::IsRequest(c.data), c.request) << c.what;
    }
}

TEST(NcpdpTest, FieldValuesAreFoundByIdUpToTheNextSeparator)
{
    std::string text = RS + FS + "AM07" + FS + "EM1" + FS + "D20004711" + GS + FS + "D2" + FS + "D2XY";
    // The second D2 is followed at once by a separator, so its value is empty; the last one runs
    // to the end of the text.
    EXPECT_EQ(ncpdp::FieldValues(text, "D2"), (std::vector<std::string_view>{"0004711", "", "XY"}));
    EXPECT_EQ(ncpdp::FieldValues(text, "EM"), (std::vector<std::string_view>{"1"}));
    // An id inside a value is no field.
    EXPECT_TRUE(ncpdp::FieldValues("AM07EM1", "EM").empty());
}

TEST(NcpdpTest, TransactionsStartAtTheirGroupSeparatorsAndAreAtMostFour)
{
    std::string header = RequestHeader("D0");
    std::string claim = header + RS + FS + "AM01";
    // Five transactions, one more than the limit.
    for (int k = 1; k <= 5; ++k)
        claim += GS + RS + FS + "D2" + std::to_string(k);
    std::vector<size_t> starts = ncpdp::TransactionStarts(claim, ncpdp::request::HeaderSize);
    ASSERT_EQ(starts.size(), ncpdp::MaxTransactions);
    // Each start is the index of the transaction's group separator itself, not the byte after it.
    EXPECT_EQ(claim[starts[0]], kGs);
    std::vector<std::string_view> parts = ncpdp::Transactions(claim, ncpdp::request::HeaderSize);
    ASSERT_EQ(parts.size(), ncpdp::MaxTransactions);
    EXPECT_EQ(parts[0], GS + RS + FS + "D21");
    // The last one runs to the end, past a fifth the claim should not carry.
    EXPECT_EQ(parts[3], GS + RS + FS + "D24" + GS + RS + FS + "D25");
    // A GS before where the transactions start is not one.
    EXPECT_EQ(ncpdp::TransactionStarts(GS + "abc" + GS, 1), (std::vector<size_t>{4}));
}

} // namespace
