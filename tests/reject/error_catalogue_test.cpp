/*
 * Checks the error reply catalogue. Each ErrorReply has a code, a text naming the failure and the
 * installation's system ID, and a reject code. BuildErrorReply and hostUnavailableMsg turn these
 * entries into NCPDP reject responses, which are compared byte for byte with the expected
 * segments. hostUnavailableMsg also writes its response to the general debug log.
 */
#include "reject/error_catalogue.h"

#include "base/general_log.h"
#include "config/log_settings.h"
#include "config/settings.h"
#include "ncpdp_fixtures.h"

#include <gtest/gtest.h>

using namespace ncpdp;

struct CatalogueCase {
    ErrorReply reply;
    const char* code;
    const char* text;
    const char* rejectCode;
};

class ErrorCatalogue : public NetLogTest, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(ErrorCatalogue, EntryNamesTheFailureAndTheInstallation)
{
    const ErrorReplyEntry& entry = ErrorReplyFor(GetParam().reply);
    EXPECT_STREQ(entry.code, GetParam().code);
    EXPECT_STREQ(entry.rejectCodes, GetParam().rejectCode);
    // The text is the code and the failure, followed by the system ID in parentheses, and must fit
    // in 79 characters.
    std::string text = ErrorReplyText(entry, "ABCDEFGH");
    EXPECT_EQ(text, GetParam().text);
    EXPECT_LE(text.size(), 79u);
}

TEST_P(ErrorCatalogue, ReplyRejectsTheClaimWithTheEntrysCode)
{
    std::string claim = Claim51();
    std::string out;
    ASSERT_EQ(BuildErrorReply(GetParam().reply, "ABCDEFGH", claim.data(), static_cast<int>(claim.size()), out), 0);
    EXPECT_EQ(out, ResponseHeader() + MessageSegment(GetParam().text) + StatusSegment({GetParam().rejectCode})
                       + ClaimSegment("EM1", "D20004711"));

    // Cut at 40 bytes, the claim ends inside the date of service. The header therefore echoes only
    // 20 of that date and marks the reply R, and code 15 comes before the entry's reject code,
    // with no claim segment.
    std::string cut = claim.substr(0, 40);
    ASSERT_EQ(BuildErrorReply(GetParam().reply, "ABCDEFGH", cut.data(), static_cast<int>(cut.size()), out), 0);
    EXPECT_EQ(out, "51B11R011234567890     20" + std::string(6, ' ') + MessageSegment(GetParam().text)
                       + StatusSegment({"15", GetParam().rejectCode}));
}

INSTANTIATE_TEST_SUITE_P(Entries, ErrorCatalogue, ::testing::Values(
    CatalogueCase{ErrorReply::HostDisconnected, "TUQ02", "TUQ02 HOST DISCONNECTED (ABCDEFGH)", "90"},
    CatalogueCase{ErrorReply::ProcessorTimedOut, "TUQ06", "TUQ06 PROCESSOR TIMED OUT (ABCDEFGH)", "95"},
    CatalogueCase{ErrorReply::ProcessorUnavailable, "TUQ07", "TUQ07 PROCESSOR UNAVAILABLE (ABCDEFGH)", "92"},
    CatalogueCase{ErrorReply::HostResponseError, "TUQ08", "TUQ08 HOST RESPONSE ERROR (ABCDEFGH)", "91"}),
    [](const auto& info) { return std::string(info.param.code); });

class HostUnavailable : public NetLogTest {
protected:
    // Debug messages go to a general log next to the network log, with claim data logged whole.
    // LoadLogSettings makes the settings take effect, and TearDown switches them off again the
    // same way.
    void SetUp() override
    {
        NetLogTest::SetUp();
        SetSystemID("ABCDEFGH");
        SetEnableDebugMessages(true);
        SetDebugFileName(generalLogPath());
        SetLogClaimData(2);
        LoadLogSettings();
    }
    void TearDown() override
    {
        SetEnableDebugMessages(false);
        LoadLogSettings();
        NetLogTest::TearDown();
    }
    std::string generalLogPath() const { return logPath() + ".general"; }
};

TEST_F(HostUnavailable, RepliesWithProcessorUnavailableForThisSystem)
{
    std::string response = "untouched";
    ASSERT_TRUE(hostUnavailableMsg(Claim51(), response));
    std::string expected = ResponseHeader() + MessageSegment("TUQ07 PROCESSOR UNAVAILABLE (ABCDEFGH)")
                           + StatusSegment({"92"}) + ClaimSegment("EM1", "D20004711");
    EXPECT_EQ(response, expected);

    // The expected last line carries the response's length and its printable text; only the tail
    // is compared because the file may hold earlier lines.
    std::string line = "HostUnavailable ERSP(" + std::to_string(expected.size()) + ")(" + PrintableText(expected) + ")\n";
    std::string log = ReadWholeFile(generalLogPath());
    ASSERT_GE(log.size(), line.size());
    EXPECT_EQ(log.substr(log.size() - line.size()), line);
}

TEST_F(HostUnavailable, ReadsTheSystemIdAtEachCall)
{
    std::string response;
    SetSystemID("XYZ");
    // The ID set here, after SetUp, appears in the text, and an empty claim still gets a reply.
    ASSERT_TRUE(hostUnavailableMsg("", response));
    EXPECT_NE(response.find("TUQ07 PROCESSOR UNAVAILABLE (XYZ)"), std::string::npos);
}
