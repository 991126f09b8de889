#include "base/log_health.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

std::mutex healthMutex;
LogHealthHook hook;
// The error each log failed with last; 0 while it is written.
int failing[2] = {0, 0};

// The error that lost the lines, 0 when they were written, or nothing for a
// file that could not be opened quietly.
std::optional<int> LostLinesError(const AppendResult& result)
{
    if (result.opened)
        return result.error;
    if (result.error == ENOSPC || result.error == EDQUOT)
        return result.error;
    return std::nullopt;
}

const char* Name(LogKind kind)
{
    return kind == LogKind::General ? "general" : "network";
}

} // namespace

void SetLogHealthHook(LogHealthHook newHook)
{
    std::lock_guard<std::mutex> lock(healthMutex);
    hook = std::move(newHook);
}

void NoteLogAppend(LogKind kind, const std::string& path, const AppendResult& result)
{
    std::optional<int> lost = LostLinesError(result);
    if (!lost)
        return;
    int error = *lost;
    std::lock_guard<std::mutex> lock(healthMutex);
    int& last = failing[static_cast<int>(kind)];
    if (error == last)
        return;
    last = error;
    std::string sentence = error != 0
        ? std::string("The ") + Name(kind) + " log '" + path + "' cannot be written: " + std::strerror(error) + "."
        : std::string("The ") + Name(kind) + " log '" + path + "' is written again.";
    // Under the lock: a hook being removed is never called afterwards.
    if (hook)
        hook(sentence);
}
