/*
 * Encodes and decodes the relay's frame headers. These are the 24-byte MxSock claim header with
 * decimal text fields and the 16-byte big-endian length header shared by Tuq Header claims and the
 * upstream frame. It also builds the 12-byte upstream sequence field. The framing-keyed helpers
 * choose one layout per request, so a reply is read and written in its request's framing.
 */
#include "relay/frames.h"

#include "base/format_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>

namespace {

// Leading blanks, an optional sign, then digits to the end.
bool IsDecimalText(const std::string& text)
{
    // Only spaces are skipped, and at least one digit must follow the sign: "   -12" passes, while
    // "12 " and an all-blank field fail.
    size_t at = text.find_first_not_of(' ');
    if (at != std::string::npos && (text[at] == '-' || text[at] == '+'))
        ++at;
    return at < text.size() && std::all_of(text.begin() + static_cast<long>(at), text.end(),
                                           [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

void SwapLength32(uint32_t& value)
{
    value = htonl(value);
}

uint32_t ReadBigEndian32(const char* field)
{
    uint32_t value;
    std::memcpy(&value, field, sizeof value);
    // Copied first so the field needs no alignment. On a little-endian host the bytes are
    // reversed, so 00 00 00 2A reads as 42.
    SwapLength32(value);
    return value;
}

void WriteBigEndian32(char* field, uint32_t value)
{
    SwapLength32(value);
    std::memcpy(field, &value, sizeof value);
}

long ParseDecimalField(const char* field, int count)
{
    int i = 0;
    while (i < count && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < count && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    long value = 0;
    // Stops at the first non-digit: "  +0042" gives 42, and "12ab" gives 12.
    for (; i < count && std::isdigit(static_cast<unsigned char>(field[i])); ++i)
        value = value * 10 + (field[i] - '0');
    return negative ? -value : value;
}

std::string BuildClaimHeader(long sequence, int bodyLength)
{
    // Sequence 7 and length 300 give "0100000540", "00000007" and "000300", 24 bytes in all.
    return FormatText("%2.2s%2.2s%6.6s%.8ld%6.6d", "01", "00", "000540", sequence, bodyLength);
}

ClaimHeaderFields ParseClaimHeader(const char* header)
{
    ClaimHeaderFields fields;
    fields.version.assign(header, 2);
    fields.prefix.assign(header, 10);
    fields.sequence.assign(header + 10, kClaimSequenceSize);
    fields.lengthText.assign(header + 18, 6);
    // The length is read even when it is invalid; lengthValid lets the caller refuse it.
    fields.bodyLength = ParseDecimalField(header + 18, 6);
    fields.lengthValid = IsDecimalText(fields.lengthText);
    return fields;
}

void WriteClaimReplyHeader(char* header, const char* clientSequence8, int replyLength)
{
    std::memcpy(header + 10, clientSequence8, kClaimSequenceSize);
    std::string length = FormatText("%.6d", replyLength);
    std::memcpy(header + 18, length.data(), 6);
}

void WriteLengthHeader16(char* header, const char* sequence12, int dataLength)
{
    // The length counts the 16 header bytes: 100 data bytes give 116, written as 00 00 00 74.
    WriteBigEndian32(header, static_cast<uint32_t>(dataLength + 16));
    std::memcpy(header + 4, sequence12, kTuqSequenceSize);
}

std::string BuildLengthHeader16(const std::string& sequence12, int dataLength)
{
    std::string header(16, ' ');
    std::string sequence = sequence12;
    // Padded or cut to exactly 12 bytes, because the header copy reads 12.
    sequence.resize(kTuqSequenceSize, ' ');
    WriteLengthHeader16(header.data(), sequence.data(), dataLength);
    return header;
}

long long DeclaredDataLength16(const char* header)
{
    // Widened before subtracting, so a declared total below 16 gives a negative length: 10 gives
    // -6.
    return static_cast<long long>(ReadBigEndian32(header)) - 16;
}

int HeaderSize(InboundFraming framing)
{
    return framing == InboundFraming::TuqHeader ? kTuqHeaderSize : kClaimHeaderSize;
}

int ClientSequenceSize(InboundFraming framing)
{
    return framing == InboundFraming::TuqHeader ? kTuqSequenceSize : kClaimSequenceSize;
}

int ClientSequenceOffset(InboundFraming framing)
{
    return framing == InboundFraming::TuqHeader ? 4 : 10;
}

long long DeclaredDataLength(InboundFraming framing, const char* header)
{
    if (framing == InboundFraming::TuqHeader)
        return DeclaredDataLength16(header);
    return ParseDecimalField(header + 18, 6);
}

void WriteReplyHeader(InboundFraming framing, char* header, const char* clientSequence,
                      int replyLength)
{
    if (framing == InboundFraming::TuqHeader)
        WriteLengthHeader16(header, clientSequence, replyLength);
    else
        WriteClaimReplyHeader(header, clientSequence, replyLength);
}

std::string UpstreamSequenceField(InboundFraming framing, long seqNo)
{
    // Both forms are 12 bytes: seqNo 42 gives "000000042   " and "000000042000".
    if (framing == InboundFraming::TuqHeader)
        return FormatText("%.9ld   ", seqNo);
    return FormatText("0%.8ld000", seqNo);
}

bool UpstreamSequenceMatches(InboundFraming framing, long seqNo, const char* sequence12)
{
    if (framing == InboundFraming::TuqHeader)
        return FormatText("%.9ld", seqNo).compare(0, 9, sequence12, 9) == 0;
    return FormatText("%.8ld", seqNo).compare(0, 8, sequence12 + 1, 8) == 0;
}

long UpstreamSequenceNumber(const char* sequence12)
{
    // Serves both framings. While seqNo stays below 100,000,000, as FollowingSequenceNumber keeps
    // it, byte 0 of the nine-digit Tuq form is 0, so bytes 1-8 hold the same number.
    return ParseDecimalField(sequence12 + 1, 8);
}

long FollowingSequenceNumber(long current)
{
    // Wrapping to 1 rather than 0 keeps the number within the eight digits of the MxSock field.
    return current >= 99999999 ? 1 : current + 1;
}
