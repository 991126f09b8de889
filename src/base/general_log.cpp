/*
 * Writes the general diagnostic log from a process-wide copy of the log settings. SetLogSettings
 * replaces that copy under a mutex. Each writer takes a snapshot of it, builds its lines inside a
 * callback and hands them to the daily log, which stamps them with the moment of writing. The same
 * copy supplies the claim masking and the file names that other callers ask for. Helpers render
 * bytes as printable text and report bytes that do not belong in NCPDP data.
 */
#include "base/general_log.h"

#include "base/daily_log.h"
#include "base/control_chars.h"
#include "base/format_text.h"
#include "base/log_health.h"
#include "base/log_time.h"
#include "ncpdp/ncpdp.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Both threads log, and the main thread may reload the settings meanwhile.
std::mutex cacheMutex;
// Everything in cache is read and written only under cacheMutex.
LogSettings cache;
// A lock-free copy of cache.keepDays, kept equal to it by SetLogSettings.
std::atomic<int> cachedKeepDays{0};

LogSettings CurrentSettings()
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cache;
}

// 0 when the lines were written, 1 when they were lost.
int Append(const LogSettings& settings, const LogLinesAt& linesAt)
{
    const std::string& path = settings.fileName;
    AppendResult result = AppendToDailyLog(path, settings.keepDays, linesAt);
    NoteLogAppend(LogKind::General, path, result);
    // An enabled log with an empty file name also counts as lost, because nothing was opened.
    return result.opened && result.error == 0 ? 0 : 1;
}

bool IsPrintable(unsigned char c)
{
    // The printable ASCII range, space through '~'.
    return c >= 0x20 && c <= 0x7E;
}

const char* ControlName(unsigned char c)
{
    switch (c) {
    case 0x00: return "NUL";
    case kStx: return "STX";
    case kEtx: return "ETX";
    case kEot: return "EOT";
    case kEnq: return "ENQ";
    case kAck: return "ACK";
    case 0x09: return "TAB";
    case 0x0A: return "Line Feed";
    case 0x0D: return "Carriage Return";
    case kNak: return "NAK";
    default: return nullptr;
    }
}

} // namespace

void SetLogSettings(const LogSettings& settings)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache = settings;
    cachedKeepDays = settings.keepDays;
}

int LogMsg(const char* format, ...)
{
    LogSettings settings = CurrentSettings();
    if (!settings.enabled)
        return 0;
    va_list args;
    va_start(args, format);
    const std::string message = FormatV(format, args);
    va_end(args);
    // AppendToDailyLog calls this with its own now, so the stamp is the moment of writing, not of
    // the call.
    return Append(settings, [&message](int64_t now) {
        return std::vector<std::string>{GeneralLogStamp(now) + message + "\n"};
    });
}

int LogDump(const char* label, const char* bytes, int count)
{
    LogSettings settings = CurrentSettings();
    // A dump whose first byte is NUL is skipped whole.
    if (!settings.enabled || count <= 0 || bytes == nullptr || bytes[0] == '\0')
        return 0;
    return Append(settings, [label, bytes, count](int64_t now) {
        const std::string stamp = GeneralLogStamp(now);
        std::vector<std::string> lines;
        lines.reserve(static_cast<size_t>(count));
        // Byte 5 holding 0x1c gives the line "<stamp>label[005] = (0x1c)".
        for (int i = 0; i < count; ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            char text[64];
            if (IsPrintable(c))
                std::snprintf(text, sizeof text, "(%c)\n", c);
            else
                std::snprintf(text, sizeof text, "(0x%.2x)\n", c);
            char index[32];
            std::snprintf(index, sizeof index, "[%.3d] = ", i);
            lines.push_back(stamp + (label ? label : "") + index + text);
        }
        return lines;
    });
}

std::string ClaimLogText(std::string_view bytes)
{
    ncpdp::ClaimDetail detail;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        // Only the detail level is copied under the lock; masking runs outside it.
        detail = cache.claimDetail;
    }
    return ncpdp::ClaimForLog(bytes, detail);
}

std::string PrintableText(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (IsPrintable(c)) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            // 0x1C becomes "\x1C" here, in upper case, unlike LogDump's lower case.
            std::snprintf(hex, sizeof hex, "\\x%.2X", c);
            text += hex;
        }
    }
    return text;
}

std::string PrintableClaimText(std::string_view bytes)
{
    return PrintableText(ClaimLogText(bytes));
}

void LogVersion()
{
    const std::string version = CORVANE_VERSION;
    // The length is passed with %.*s, so the text ends at version.size().
    LogMsg("Application File Version: '%.*s'", static_cast<int>(version.size()), version.c_str());
}

void CheckNcpdpData(const char* bytes, int count, LogWriter writer)
{
    if (bytes == nullptr || writer == nullptr)
        return;
    bool headingWritten = false;
    for (int i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Separators pass even though they are not printable; the heading comes once, before the
        // first bad byte, and a count of zero or less writes nothing.
        if (IsPrintable(c) || ncpdp::IsSeparator(static_cast<char>(c)))
            continue;
        if (!headingWritten) {
            writer("Possible Invalid NCPDP Data:");
            headingWritten = true;
        }
        if (const char* name = ControlName(c))
            writer("  Index(%d)  Value(0x%.2x, %s)", i, c, name);
        else
            writer("  Index(%d)  Value(0x%.2x)", i, c);
    }
}

bool SerialPortLoggingEnabled()
{
    LogSettings settings = CurrentSettings();
    return settings.enabled && settings.serialMessages;
}

std::string GeneralLogFileName()
{
    return CurrentSettings().fileName;
}

std::string NetworkLogFileName()
{
    return CurrentSettings().netFileName;
}

bool GeneralLoggingEnabled()
{
    return CurrentSettings().enabled;
}

bool NetworkLoggingEnabled()
{
    return CurrentSettings().netEnabled;
}

int LogKeepDays()
{
    // This is a relaxed load, so it may briefly show the old value while another thread runs
    // SetLogSettings.
    return cachedKeepDays.load(std::memory_order_relaxed);
}
