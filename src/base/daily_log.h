#pragma once
#include "base/append_line.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A log file that starts anew each local day. At the first line of a day,
// a file last written on an earlier day becomes <stem>-YYYYMMDD<ext> beside
// it (the day of its last line) and a new file starts; rotated files more
// than keepDays days old are removed then. Every append holds flock() on the
// file, so threads and other processes that write the same log never write
// into a file that was just rotated, and only one of them rotates it.

// The lines of one append, stamped with the moment they are written.
using LogLinesAt = std::function<std::vector<std::string>(int64_t nowMs)>;

// Appends the lines made for the log clock's now. keepDays 0: one file for
// ever, never rotated (AppendLines, without a lock).
AppendResult AppendToDailyLog(const std::string& path, int keepDays, const LogLinesAt& linesAt);

// Removes the rotated files of path whose day (the one in their name) is
// more than keepDays days before the day of nowMs; keepDays 0 removes none.
void RemoveExpiredLogs(const std::string& path, int keepDays, int64_t nowMs);

// "<stem>-YYYYMMDD<ext>" beside path, for the local day of ms.
std::string RotatedLogName(const std::string& path, int64_t ms);
