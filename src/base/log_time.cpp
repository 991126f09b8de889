/*
 * Turns a millisecond moment into the two logs' local-time stamps. Each stamp splits the moment
 * into broken-down local time plus its milliseconds through TakeLocal, then prints those fields.
 * The overloads without an argument stamp the log clock's now, so a test that sets that clock
 * controls both stamps.
 */
#include "base/log_time.h"

#include "base/log_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct LocalMoment {
    struct tm tm {};
    int millis = 0;
};

LocalMoment TakeLocal(int64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    LocalMoment now;
    localtime_r(&seconds, &now.tm);
    now.millis = static_cast<int>(ms % 1000);
    return now;
}

} // namespace

std::string GeneralLogStamp(int64_t ms)
{
    LocalMoment now = TakeLocal(ms);
    char text[64];
    std::snprintf(text, sizeof text, "<%.4d%.2d%.2d %.2d:%.2d:%.2d.%.3d>",
                  now.tm.tm_year + 1900, now.tm.tm_mon + 1, now.tm.tm_mday,
                  now.tm.tm_hour, now.tm.tm_min, now.tm.tm_sec, now.millis);
    return text;
}

std::string NetworkLogStamp(int64_t ms)
{
    LocalMoment now = TakeLocal(ms);
    char seconds[32];
    // Seconds and milliseconds become one number printed seven wide with four decimals: 27 s and
    // 123 ms give "27.1230", and 5 s and 7 ms give "05.0070".
    std::snprintf(seconds, sizeof seconds, "%07.4f", now.tm.tm_sec + now.millis / 1000.0);
    // A leap second would otherwise show as a minute of 60 seconds.
    if (std::strcmp(seconds, "60.0000") == 0)
        std::strcpy(seconds, "59.9999");
    char text[96];
    std::snprintf(text, sizeof text, "%.4d%.2d%.2d %.2d:%.2d:%s",
                  now.tm.tm_year + 1900, now.tm.tm_mon + 1, now.tm.tm_mday,
                  now.tm.tm_hour, now.tm.tm_min, seconds);
    // The first 22 characters are 8 of date, a space, 5 of hours and minutes, a colon and 7 of
    // seconds; ">" then closes the stamp.
    return std::string(text, 22) + ">";
}

std::string GeneralLogStamp()
{
    return GeneralLogStamp(LogClockMs());
}

std::string NetworkLogStamp()
{
    return NetworkLogStamp(LogClockMs());
}
