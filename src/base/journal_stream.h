#pragma once
#include <string>

// The syslog priority a standard-error line carries under the journal.
enum class LinePriority { Error = 3, Warning = 4, Info = 6 };

// True when $JOURNAL_STREAM ("<dev>:<ino>") names the file that standard
// error is: systemd's own test that the journal reads standard error.
bool StandardErrorIsJournal();

// Writes one line and its newline to standard error; under the journal it
// begins with "<N>", so that journalctl -p can pick the problems out.
void WriteStandardErrorLine(LinePriority priority, const std::string& line);
