/*
 * Each kind of box becomes standard-error lines that begin "corvane: ", their priority taken from
 * the text for messages and notices. Messages, waits and errors also go to the general log. Waits
 * and notices carry the general-log time stamp.
 */
#include "app/headless_notifier.h"

#include "app/line_priority.h"
#include "base/general_log.h"
#include "base/journal_stream.h"
#include "base/log_time.h"

void HeadlessNotifier::ShowMessage(const std::string& text)
{
    LogMsg("Message: %s", text.c_str());
    WriteStandardErrorLine(StatusLinePriority(text), "corvane: " + text);
}

void HeadlessNotifier::ShowWaiting(const std::string& reason, int retrySeconds)
{
    std::string line = "Waiting: " + reason;
    // With zero or fewer seconds, the line says nothing about trying again.
    if (retrySeconds > 0)
        line += "  Trying again in " + std::to_string(retrySeconds) +
                " seconds, or at once on SIGHUP.";
    LogMsg("%s", line.c_str());
    WriteStandardErrorLine(LinePriority::Warning, GeneralLogStamp() + "corvane: " + line);
}

void HeadlessNotifier::ShowError(const std::string& text)
{
    LogMsg("Error: %s", text.c_str());
    WriteStandardErrorLine(LinePriority::Error, "corvane: error: " + text);
}

void HeadlessNotifier::ShowNotice(const std::string& text)
{
    WriteStandardErrorLine(StatusLinePriority(text), GeneralLogStamp() + "corvane: " + text);
}
