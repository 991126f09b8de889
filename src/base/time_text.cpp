/*
 * Reads the system clock in milliseconds and formats a millisecond moment with strftime, in local
 * time or UTC.
 */
#include "base/time_text.h"

#include <chrono>
#include <ctime>

int64_t SystemClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string TimeText(int64_t ms, const char* format, TimeZone zone)
{
    // The milliseconds are dropped here, so 1000 ms and 1999 ms format alike.
    time_t seconds = static_cast<time_t>(ms / 1000);
    tm fields {};
    if (zone == TimeZone::Utc)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);
    char text[64];
    std::strftime(text, sizeof text, format, &fields);
    return text;
}
