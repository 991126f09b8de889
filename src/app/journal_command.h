#pragma once
#include "app/command_line.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// --journal and --report: the claim journal of the configuration, read-only.

// Milliseconds since the epoch of WHEN, YYYY-MM-DD or YYYY-MM-DDTHH:MM in
// local time; a date alone is that day's start, or with endOfDay its end.
std::optional<int64_t> ParseWhen(const std::string& when, bool endOfDay);

// Prints the listing or the report to out, errors to err; the exit status.
int RunJournalCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err);
