#include "base/log_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

std::string LocalSecondNow()
{
    // The clock the stamps read: time() may lag it by a tick.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm {};
    localtime_r(&now.tv_sec, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &tm);
    return text;
}

// Each stamp has its log's own shape and tells the local time, to the second
// between two readings of the clock around it.
TEST(LogTimeTest, EachStampHasItsShapeAndTellsTheLocalTime)
{
    std::string before = LocalSecondNow();
    std::string general = GeneralLogStamp();
    std::string network = NetworkLogStamp();
    std::string after = LocalSecondNow();

    std::smatch parts;
    ASSERT_TRUE(std::regex_match(general, parts, std::regex(R"(<(\d{8} \d{2}:\d{2}:\d{2})\.\d{3}>)"))) << general;
    EXPECT_LE(before, parts[1].str());
    EXPECT_GE(after, parts[1].str());

    ASSERT_EQ(network.size(), 23u) << network;
    ASSERT_TRUE(std::regex_match(network, parts, std::regex(R"((\d{8} \d{2}:\d{2}:\d{2})\.\d{4}>)"))) << network;
    EXPECT_LE(before, parts[1].str());
    EXPECT_GE(after, parts[1].str());
}

} // namespace
