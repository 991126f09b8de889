/*
 * Checks that TimeText formats a millisecond timestamp with strftime-style patterns in UTC or the
 * local zone, and that SystemClockMs follows the wall clock.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// 2026-12-09 21:38:27.123 UTC.
constexpr int64_t kMoment = 1796852307123;

TEST(TimeText, WritesTheMomentInEitherZone)
{
    EXPECT_EQ(TimeText(kMoment, "%Y%m%dT%H%M%SZ", TimeZone::Utc), "20261209T213827Z");
    // TZ is saved and later restored or removed, with tzset, so later tests keep the old zone.
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    // EST5 is five hours behind UTC with no daylight rule, so 21:38:27 becomes 16:38:27; neither
    // format prints the milliseconds.
    EXPECT_EQ(TimeText(kMoment, "%Y-%m-%dT%H:%M:%S", TimeZone::Local), "2026-12-09T16:38:27");
    if (saved)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(TimeText, ClockCountsMillisecondsSinceTheEpoch)
{
    // time() drops the fraction of a second, so now may run up to a second ahead of before; the
    // 2000 ms bound allows for that and for the call itself.
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    const int64_t now = SystemClockMs();
    EXPECT_GE(now, before);
    EXPECT_LT(now, before + 2000);
}

}  // namespace
