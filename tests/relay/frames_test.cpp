/*
 * Checks the fixed-width claim framing helpers against literal byte strings. The helpers cover
 * big-endian 32-bit length fields, the 24-character MxSock claim header, the 16-byte TuqHeader
 * length header, reply headers, the 12-character upstream sequence field and the wrapping sequence
 * counter. Each test builds or parses a frame and compares it to the exact expected text.
 */
#include "relay/frames.h"

#include <gtest/gtest.h>

TEST(Frames, BigEndianLengthRoundTripsAndIsNetworkOrder)
{
    char field[4];
    WriteBigEndian32(field, 0x01020304u);
    // The most significant byte comes first, as network order requires.
    EXPECT_EQ(std::string(field, 4), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ReadBigEndian32(field), 0x01020304u);

    uint32_t value = 0x11223344u;
    // Two swaps must give back the starting value. Only that round trip is checked here, not the
    // order after one swap.
    SwapLength32(value);
    SwapLength32(value);
    EXPECT_EQ(value, 0x11223344u);
}

TEST(Frames, ClaimHeaderLayout)
{
    // The layout is a 10-character prefix, an 8-digit sequence and a 6-digit zero-padded body
    // length, so 8192 becomes "008192" and the header is 24 characters long.
    EXPECT_EQ(BuildClaimHeader(1, 0), "0100000540" "00000001" "000000");
    EXPECT_EQ(BuildClaimHeader(99999999, 8192), "0100000540" "99999999" "008192");

    ClaimHeaderFields fields = ParseClaimHeader("0100000540" "00001234" "000311");
    // The version is the first two characters of the prefix.
    EXPECT_EQ(fields.version, "01");
    EXPECT_EQ(fields.prefix, "0100000540");
    EXPECT_EQ(fields.sequence, "00001234");
    EXPECT_EQ(fields.bodyLength, 311);
}

TEST(Frames, ClaimHeaderLengthIsValidOnlyAsBlanksSignAndDigits)
{
    // The length is valid only as leading blanks, an optional sign and then digits to the field's
    // end. The value is still read atoi-style when it is invalid: "311   " gives 311 and "      "
    // gives 0.
    struct Case { const char* length; bool valid; long value; } cases[] = {
        {"000311", true, 311}, {"   311", true, 311}, {"  +311", true, 311}, {"-00005", true, -5},
        {"00001x", false, 1}, {"      ", false, 0}, {"1 2   ", false, 1}, {"311   ", false, 311}, {"\t00311", false, 311},
    };
    for (const Case& c : cases) {
        ClaimHeaderFields fields = ParseClaimHeader(("0100000540" "00001234" + std::string(c.length)).c_str());
        EXPECT_EQ(fields.lengthText, c.length);
        EXPECT_EQ(fields.lengthValid, c.valid) << c.length;
        EXPECT_EQ(fields.bodyLength, c.value) << c.length;
    }
}

TEST(Frames, DecimalFieldReadsLikeAtoi)
{
    struct Case { const char* text; long value; } cases[] = {
        {"000311", 311}, {"12ab34", 12}, {"  42xx", 42}, {"-00005", -5}, {"abcdef", 0}, {"000000", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimalField(c.text, 6), c.value) << c.text;
    // Reading stops at the given width, so the seventh digit of "1234567" is ignored.
    EXPECT_EQ(ParseDecimalField("1234567", 6), 123456);
}

TEST(Frames, ReplyHeadersKeepTheClientFields)
{
    std::string mx = "AB34567890" "00000007" "000100";
    // The client's own 10-character prefix stays, while the sequence and length are overwritten;
    // 57 is written as "000057".
    WriteReplyHeader(InboundFraming::MxSock, mx.data(), "00001234", 57);
    EXPECT_EQ(mx, "AB34567890" "00001234" "000057");

    std::string tuq(16, '\0');
    WriteReplyHeader(InboundFraming::TuqHeader, tuq.data(), "client-seq-1", 100);
    // The big-endian length counts the 16 header bytes as well: 100 + 16 = 116.
    EXPECT_EQ(ReadBigEndian32(tuq.data()), 116u);
    EXPECT_EQ(tuq.substr(4), "client-seq-1");
}

TEST(Frames, DeclaredLengthsOfBothFramings)
{
    std::string tuq = BuildLengthHeader16("seq", 8192);
    EXPECT_EQ(tuq.size(), 16u);
    // The sequence is padded with blanks to 12 characters.
    EXPECT_EQ(tuq.substr(4), "seq         ");
    EXPECT_EQ(DeclaredDataLength(InboundFraming::TuqHeader, tuq.data()), 8192);

    char tiny[16] = {0, 0, 0, 4};
    // The declared data length is the 32-bit total minus 16, so a total of 4 gives -12. The
    // 0xffffffff total gives 4294967279 without wrapping.
    EXPECT_EQ(DeclaredDataLength16(tiny), -12);
    char huge[16] = {'\xff', '\xff', '\xff', '\xff'};
    EXPECT_EQ(DeclaredDataLength16(huge), 4294967295LL - 16);

    // The MxSock length is read from the last six characters of the 24-character header.
    EXPECT_EQ(DeclaredDataLength(InboundFraming::MxSock, "0100000540" "00000001" "008193"), 8193);
    EXPECT_EQ(HeaderSize(InboundFraming::MxSock), 24);
    EXPECT_EQ(HeaderSize(InboundFraming::TuqHeader), 16);
}

TEST(Frames, UpstreamSequenceFieldsAndMatching)
{
    // Nine zero-padded digits, followed by three blanks for TuqHeader or "000" for MxSock.
    EXPECT_EQ(UpstreamSequenceField(InboundFraming::TuqHeader, 42), "000000042   ");
    EXPECT_EQ(UpstreamSequenceField(InboundFraming::MxSock, 42), "000000042000");

    EXPECT_TRUE(UpstreamSequenceMatches(InboundFraming::TuqHeader, 42, "000000042xyz"));
    // For TuqHeader the leading digit counts, so a 1 in front of 42 fails the match.
    EXPECT_FALSE(UpstreamSequenceMatches(InboundFraming::TuqHeader, 42, "100000042   "));
    // MxSock claims compare only bytes 1 to 8.
    EXPECT_TRUE(UpstreamSequenceMatches(InboundFraming::MxSock, 42, "900000042999"));
    EXPECT_FALSE(UpstreamSequenceMatches(InboundFraming::MxSock, 43, "000000042000"));

    // Only the nine-digit number is read; the trailing "000" is ignored.
    EXPECT_EQ(UpstreamSequenceNumber("000001234000"), 1234);
}

TEST(Frames, SequenceCounterWraps)
{
    EXPECT_EQ(FollowingSequenceNumber(1), 2);
    EXPECT_EQ(FollowingSequenceNumber(99999998), 99999999);
    // After 99999999 the counter wraps to 1, never to 0.
    EXPECT_EQ(FollowingSequenceNumber(99999999), 1);
}
