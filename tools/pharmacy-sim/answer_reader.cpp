/*
 * Checks the bytes a peer sends on a SerialLine against what the dialogue expects, and throws
 * DialogueError with a readable account when they differ or do not come. expectOneOf collects
 * bytes until they equal one of the candidates. It stops early once no candidate still starts with
 * the bytes received, and then wrongAnswer drains the rest of the answer for the message. A read
 * timeout goes to silence instead. NamedBytes spells control bytes by name so that messages stay
 * printable.
 */
#include "answer_reader.h"

#include "base/control_chars.h"
#include "base/format_text.h"

#include <algorithm>

namespace {

// How long a wrong answer may go on arriving before it is shown.
constexpr int restOfAnswerMs = 250;
// How long a line that gets no answer must stay quiet. It also paces the
// command lines as a pharmacy system does, which sees no OK to wait for.
constexpr int noAnswerMs = 500;

// The protocol control bytes get names, printable ASCII is shown as itself, and any other byte is
// shown in hex, so 0x7F becomes "<0x7f>".
std::string ByteName(unsigned char byte)
{
    switch (byte) {
    case kStx: return "<STX>";
    case kEtx: return "<ETX>";
    case kEot: return "<EOT>";
    case kEnq: return "<ENQ>";
    case kAck: return "<ACK>";
    case 0x0A: return "<LF>";
    case 0x0D: return "<CR>";
    case kNak: return "<NAK>";
    default: break;
    }
    if (byte >= 0x20 && byte < 0x7F)
        return std::string(1, static_cast<char>(byte));
    return FormatText("<0x%02x>", byte);
}

bool IsPrefix(const std::string& part, const std::string& whole)
{
    // This is true for an empty part. It is false when part is longer than whole, because compare
    // then sees only the shorter text.
    return whole.compare(0, part.size(), part) == 0;
}

}  // namespace

std::string NamedBytes(const std::string& bytes)
{
    // Only the first 120 bytes are named. A 200-byte string shows those 120 followed by "... (200
    // bytes)".
    constexpr size_t shown = 120;
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < shown; ++i)
        text += ByteName(static_cast<unsigned char>(bytes[i]));
    if (bytes.size() > shown)
        text += FormatText("... (%zu bytes)", bytes.size());
    return "\"" + text + "\"";
}

AnswerReader::AnswerReader(SerialLine& line, int timeoutSeconds)
    : line_(line), timeoutMs_(timeoutSeconds * 1000)
{
}

void AnswerReader::expect(const std::string& bytes, const std::string& when)
{
    // An empty expectation means the line must stay quiet for noAnswerMs.
    if (bytes.empty())
        expectNothing(when);
    else
        expectOneOf({bytes}, when);
}

void AnswerReader::expectNothing(const std::string& when)
{
    std::optional<char> byte = line_.readByte(noAnswerMs);
    // The single expected answer is empty, so the message says "expected nothing".
    if (byte)
        wrongAnswer({""}, std::string(1, *byte), when);
}

size_t AnswerReader::expectOneOf(const std::vector<std::string>& answers, const std::string& when)
{
    std::string received;
    for (;;) {
        // A match is checked before reading on. With answers "A" and "AB", receiving "A" returns 0
        // at once, and an empty answer matches before any byte is read.
        for (size_t i = 0; i < answers.size(); ++i)
            if (received == answers[i])
                return i;
        const bool anyStillPossible = std::any_of(answers.begin(), answers.end(),
            [&received](const std::string& answer) { return IsPrefix(received, answer); });
        // wrongAnswer and silence both throw, so the loop only continues with a real byte.
        if (!anyStillPossible)
            wrongAnswer(answers, received, when);
        std::optional<char> byte = line_.readByte(timeoutMs_);
        if (!byte)
            silence(answers, received, when);
        received += *byte;
    }
}

// Reads a single byte of any value within the timeout, and names the expected bytes only in the
// error.
char AnswerReader::next(const std::string& expected, const std::string& when)
{
    std::optional<char> byte = line_.readByte(timeoutMs_);
    if (!byte)
        throw DialogueError(FormatText("%s: expected %s, but nothing came within %d s", when.c_str(),
                                       expected.c_str(), timeoutMs_ / 1000));
    return *byte;
}

void AnswerReader::silence(const std::vector<std::string>& answers, const std::string& received,
                           const std::string& when)
{
    // The message describes the first candidate only.
    const std::string& expected = answers.front();
    std::string text = FormatText("%s: expected %s, but ", when.c_str(), NamedBytes(expected).c_str());
    if (received.empty())
        text += "nothing came";
    else if (IsPrefix(received, expected))
        text += "the end of it, " + NamedBytes(expected.substr(received.size())) + ", did not come";
    else
        text += "only " + NamedBytes(received) + " came";
    throw DialogueError(text + FormatText(" within %d s", timeoutMs_ / 1000));
}

void AnswerReader::wrongAnswer(const std::vector<std::string>& answers, std::string received,
                               const std::string& when)
{
    // Show the whole wrong answer, not just its first wrong byte.
    const size_t limit = answers.front().size() + 16;
    // Reading stops after 16 bytes beyond the expected length, or after 250 ms with no further
    // byte.
    while (received.size() < limit) {
        std::optional<char> byte = line_.readByte(restOfAnswerMs);
        if (!byte)
            break;
        received += *byte;
    }
    const std::string& expected = answers.front();
    throw DialogueError(when + ": expected " + (expected.empty() ? "nothing" : NamedBytes(expected)) + ", received "
                        + NamedBytes(received));
}
