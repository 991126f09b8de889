/*
 * Frames and reads the packets of the dial-up claim link. VisaPacket hands the data to VisaFrame.
 * ReadVisaPacketRest, called after STX was read, collects bytes up to ETX and, when lrc is set,
 * checks the next byte against ComputeLrc of the data.
 */
#include "visa_packet.h"

#include "base/control_chars.h"
#include "base/format_text.h"
#include "relay/frames.h"
#include "base/lrc.h"
#include "base/visa_frame.h"

std::string VisaPacket(const std::string& data, bool lrc)
{
    return VisaFrame(data, {.lrc = lrc});
}

std::string ReadVisaPacketRest(AnswerReader& reader, bool lrc, const std::string& when)
{
    std::string data;
    for (char byte = reader.next("the response up to <ETX>", when); byte != kEtx;
         byte = reader.next("the response up to <ETX>", when)) {
        // The check comes before each append, so data never holds more than kMaxFrameData bytes;
        // one more byte that is not ETX is an error.
        if (data.size() == static_cast<size_t>(kMaxFrameData))
            throw DialogueError(FormatText("%s: no <ETX> after %d bytes of response", when.c_str(), kMaxFrameData));
        data += byte;
    }
    if (!lrc)
        return data;
    const auto received = static_cast<unsigned char>(reader.next("the check byte (LRC) after <ETX>", when));
    const unsigned char computed = ComputeLrc(data);
    if (received != computed)
        throw DialogueError(FormatText("%s: the check byte (LRC) after <ETX> is 0x%02x, but the %zu bytes of "
                                       "response need 0x%02x",
                                       when.c_str(), received, data.size(), computed));
    return data;
}
