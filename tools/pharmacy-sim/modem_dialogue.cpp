/*
 * Predicts, byte for byte, what a modem answers to a call's command lines, dial, escape and
 * hang-up for a given profile and baud rate, so a caller can compare what the line really sends
 * against it. The profile picks numeric or word result codes and the shape of the CONNECT and NO
 * CARRIER reports. The echo setting starts from the profile and changes with each AT line handed
 * to commandAnswer, dialAnswer or failedDialAnswer, so those must be called in the order the lines
 * are sent.
 */
#include "modem_dialogue.h"

#include "base/control_chars.h"

#include <cctype>

namespace {

const std::string CRLF = "\r\n";
const std::string OK = "OK\r\n";

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Profile 1 starts with numeric result codes and echo off; every other profile starts with word
// codes and echo on.
ModemDialogue::ModemDialogue(int profile, int baud)
    : profile_(profile), baud_(baud), numericCodes_(profile == 1), echo_(profile != 1)
{
}

// An E after a letter or digit of an AT line sets the echo: E0 off, E, E1
// or any other follower on. The line's own answer already obeys it.
void ModemDialogue::followEchoSetting(const std::string& line)
{
    const std::string upper = Upper(line);
    if (upper.rfind("AT", 0) != 0)
        return;
    // Only the first E counts, and it must come after the AT prefix and follow a letter or digit.
    const size_t e = upper.find('E');
    if (e == std::string::npos || e < 2 || !std::isalnum(static_cast<unsigned char>(upper[e - 1])))
        return;
    // Example: "ATE0V1" has its E at index 2 followed by '0', so echo goes off; "ATE1V1" or an E
    // at the very end turns it on.
    echo_ = !(e + 1 < upper.size() && upper[e + 1] == '0');
}

std::string ModemDialogue::commandAnswer(const std::string& line)
{
    followEchoSetting(line);
    // Numeric codes send no OK: the answer is the echoed line or nothing at all.
    if (numericCodes_)
        return echo_ ? line + CRLF : "";
    return (echo_ ? line + CRLF : CRLF) + OK;
}

std::string ModemDialogue::dialEcho(const std::string& line)
{
    followEchoSetting(line);
    if (echo_)
        return line + CRLF;
    // Without echo, numeric-code mode and profiles 3 to 5 send nothing before the CONNECT report;
    // profiles 3 to 5 open that report with their own CR LF.
    const bool silent = numericCodes_ || profile_ == 3 || profile_ == 4 || profile_ == 5;
    return silent ? "" : CRLF;
}

std::string ModemDialogue::dialAnswer(const std::string& line)
{
    return dialEcho(line) + connectReport() + enqs();
}

std::string ModemDialogue::failedDialAnswer(const std::string& line)
{
    return dialEcho(line) + noCarrierReport();
}

std::string ModemDialogue::escapeAnswer() const
{
    std::string echo = echo_ ? "+++" + CRLF : (numericCodes_ ? "" : CRLF);
    return echo + noCarrierReport();
}

std::string ModemDialogue::hangupAnswer(const std::string& line)
{
    return commandAnswer(line) + noCarrierReport();
}

std::string ModemDialogue::callEnding() const
{
    return kEot + noCarrierReport();
}

std::string ModemDialogue::connectReport() const
{
    const std::string speed = std::to_string(baud_);
    if (numericCodes_)
        return "9\r";
    switch (profile_) {
    case 3: return CRLF + "CONNECT " + speed + "/NONE" + CRLF;
    case 4: return CRLF + "CONNECT 2400 NoEC" + CRLF;
    case 5: return CRLF + "CONNECT 2400" + CRLF;
    default: return "CONNECT " + speed + CRLF;
    }
}

std::string ModemDialogue::enqs() const
{
    const bool twoEnqs = profile_ == 2 || profile_ == 7;
    return std::string(twoEnqs ? 2 : 1, kEnq);
}

std::string ModemDialogue::noCarrierReport() const
{
    if (numericCodes_)
        return "3\r";
    if (profile_ == 2 || profile_ == 7)
        return CRLF + "NO CARRIER" + CRLF;
    return "NO CARRIER" + CRLF + "+++";
}

char ModemDialogue::acknowledgement() const
{
    return profile_ == 6 ? 'v' : kAck;
}
