#pragma once
#include <cstdint>
#include <string>

// Milliseconds since the epoch, UTC.
int64_t SystemClockMs();

enum class TimeZone { Local, Utc };

// The moment ms (since the epoch) written by strftime's format, to the second.
std::string TimeText(int64_t ms, const char* format, TimeZone zone);
