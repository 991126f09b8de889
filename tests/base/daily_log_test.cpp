#include "base/daily_log.h"
#include "base/general_log.h"
#include "base/log_clock.h"
#include "base/net_log.h"
#include "config/log_settings.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

// The moment of a local date and time, as the log clock gives it.
int64_t LocalMs(int year, int month, int day, int hour, int minute, int second, int millis = 0)
{
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return int64_t{std::mktime(&fields)} * 1000 + millis;
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Both logs in a private home, "LogKeepDays" as given, the clock set by the
// test; the home's settings file is the only thing in it besides the logs.
class DailyLogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetLogClockForTests(std::nullopt);
        SetLogSettings({});
        mxLogFile(nullptr);
    }
    void LoadSettings(const std::string& keepDays = "")
    {
        home.writeSettings("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n"
                           "\"EnableDebugMessages\"=\"1\"\n\"DebugFileName\"=\"" + Log("TuqLog.txt") + "\"\n"
                           "\"EnableNetworkDebugMessages\"=\"1\"\n\"NetworkDebugFileName\"=\"" +
                           Log("TuqNetLog.txt") + "\"\n" + keepDays);
        ASSERT_EQ(LoadLogSettings(), std::nullopt);
        mxLogFile(Log("TuqNetLog.txt").c_str());
    }
    std::string Log(const std::string& name) const { return logs + "/" + name; }
    void Touch(const std::string& name) const { std::ofstream(Log(name)) << "kept\n"; }

    TestHome home;
    const std::string logs = [this] {
        std::filesystem::create_directory(home.path() + "/logs");
        return home.path() + "/logs";
    }();
};

TEST(RotatedLogNameTest, TheDayGoesBetweenStemAndExtension)
{
    const int64_t ms = LocalMs(2026, 12, 12, 23, 59, 59, 999);
    EXPECT_EQ(RotatedLogName("/var/log/TuqLog.txt", ms), "/var/log/TuqLog-20261212.txt");
    EXPECT_EQ(RotatedLogName("C:\\TuqData\\net.log.txt", ms), "C:/TuqData/net.log-20261212.txt");
    EXPECT_EQ(RotatedLogName("logs/TuqLog", ms), "logs/TuqLog-20261212");
}

// Two threads write both logs (the main thread and the relay do) while the
// clock passes midnight: each line stands once, in the file of its stamp's
// day, and each log rotated once.
TEST_F(DailyLogTest, DayBoundaryCrossedWhileBothThreadsWrite)
{
    LoadSettings();
    SetLogClockForTests(LocalMs(2027, 2, 28, 23, 59, 59, 900));
    std::atomic<int> written[2] = {0, 0};
    std::atomic<bool> pastMidnight{false};
    constexpr int kLinesEachSide = 200;
    auto writer = [&](int thread) {
        int line = 0;
        for (; !pastMidnight.load(std::memory_order_acquire); ++line) {
            LogMsg("thread %d line %d", thread, line);
            mxLog("thread %d line %d", thread, line);
            written[thread] = line + 1;
        }
        for (const int last = line + kLinesEachSide; line < last; ++line) {
            LogMsg("thread %d line %d", thread, line);
            mxLog("thread %d line %d", thread, line);
        }
        written[thread] = line;
    };
    std::thread first(writer, 0), second(writer, 1);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((written[0] < kLinesEachSide || written[1] < kLinesEachSide) && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    SetLogClockForTests(LocalMs(2027, 3, 1, 0, 0, 0, 100));
    pastMidnight.store(true, std::memory_order_release);
    first.join();
    second.join();

    EXPECT_EQ(FilesIn(logs), (std::set<std::string>{"TuqLog.txt", "TuqLog-20270228.txt", "TuqNetLog.txt",
                                                    "TuqNetLog-20270228.txt"}));
    struct Day {
        std::string file;
        std::string stampPrefix;
    };
    for (const auto& [today, yesterday] :
         {std::pair{Day{"TuqLog.txt", "<20270301 "}, Day{"TuqLog-20270228.txt", "<20270228 "}},
          std::pair{Day{"TuqNetLog.txt", "20270301 "}, Day{"TuqNetLog-20270228.txt", "20270228 "}}}) {
        std::set<std::string> seen;
        for (const Day& day : {yesterday, today}) {
            std::vector<std::string> lines = SplitLines(ReadWholeFile(Log(day.file)));
            EXPECT_GE(lines.size(), 2u * kLinesEachSide) << day.file;
            for (const std::string& line : lines) {
                ASSERT_EQ(line.rfind(day.stampPrefix, 0), 0u) << day.file << ": " << line;
                EXPECT_TRUE(seen.insert(line.substr(line.find("thread"))).second) << "twice: " << line;
            }
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(written[0] + written[1])) << today.file;
    }
}

// Nothing of a day is kept in memory: a log last written before midnight is
// rotated by the first line after a restart, whenever that comes.
TEST_F(DailyLogTest, RestartAfterMidnightRotatesAtTheFirstLine)
{
    LoadSettings();
    SetLogClockForTests(LocalMs(2026, 12, 31, 22, 15, 0));
    LogMsg("before the restart");
    mxLog("before the restart");

    SetLogClockForTests(LocalMs(2027, 1, 2, 8, 0, 0));
    LoadSettings();
    LogMsg("after the restart");
    mxLog("after the restart");
    LogMsg("later that day");

    EXPECT_EQ(ReadWholeFile(Log("TuqLog-20261231.txt")), "<20261231 22:15:00.000>before the restart\n");
    EXPECT_EQ(ReadWholeFile(Log("TuqLog.txt")),
              "<20270102 08:00:00.000>after the restart\n<20270102 08:00:00.000>later that day\n");
    EXPECT_EQ(ReadWholeFile(Log("TuqNetLog-20261231.txt")), "20261231 22:15:00.0000>before the restart\n");
    EXPECT_EQ(ReadWholeFile(Log("TuqNetLog.txt")), "20270102 08:00:00.0000>after the restart\n");
}

// Rotated files more than "LogKeepDays" days old go at start and at each
// rotation; other names beside the logs stay; 0 keeps everything in one file.
TEST_F(DailyLogTest, RotatedFilesOlderThanLogKeepDaysAreRemoved)
{
    struct Case {
        std::string name;
        bool keptAtStart;     // on 2027-03-01, 30 days kept
        bool keptAfterNextDay;  // after the rotation on 2027-03-02
    };
    const std::vector<Case> cases = {
        {"TuqLog-20270130.txt", true, false},  // 30 days old at start
        {"TuqLog-20270129.txt", false, false},
        {"TuqLog-20260101.txt", false, false},
        {"TuqNetLog-20270131.txt", true, true},
        {"TuqNetLog-20270129.txt", false, false},
        {"TuqLog-20270129.log", true, true},  // another extension
        {"TuqLog-2027012.txt", true, true},
        {"TuqLog-20270230.txt", true, true},  // no such day
        {"TuqLog-2027O129.txt", true, true},
        {"Other-20270129.txt", true, true},
    };
    for (const Case& c : cases)
        Touch(c.name);
    SetLogClockForTests(LocalMs(2027, 3, 1, 12, 0, 0));
    LoadSettings();
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(Log(c.name)), c.keptAtStart) << c.name;

    LogMsg("first day");
    SetLogClockForTests(LocalMs(2027, 3, 2, 0, 0, 1));
    LogMsg("next day");
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(Log(c.name)), c.keptAfterNextDay) << c.name;
    EXPECT_TRUE(PathExists(Log("TuqLog-20270301.txt")));
}

TEST_F(DailyLogTest, LogKeepDaysZeroKeepsOneFileForEver)
{
    Touch("TuqLog-20200101.txt");
    SetLogClockForTests(LocalMs(2027, 3, 1, 12, 0, 0));
    LoadSettings("\"LogKeepDays\"=dword:00000000\n");
    LogMsg("first day");
    SetLogClockForTests(LocalMs(2027, 3, 2, 12, 0, 0));
    LogMsg("next day");
    EXPECT_EQ(FilesIn(logs), (std::set<std::string>{"TuqLog.txt", "TuqLog-20200101.txt"}));
    EXPECT_EQ(SplitLines(ReadWholeFile(Log("TuqLog.txt"))).size(), 2u);
}

// The clock was set back over a day already rotated: that day's file keeps
// its lines, and the current file goes on with all of its own.
TEST_F(DailyLogTest, RotationNeverReplacesAFileOfTheSameDay)
{
    LoadSettings();
    SetLogClockForTests(LocalMs(2027, 3, 1, 12, 0, 0));
    LogMsg("first");
    SetLogClockForTests(LocalMs(2027, 3, 2, 12, 0, 0));
    LogMsg("second");
    SetLogClockForTests(LocalMs(2027, 3, 1, 13, 0, 0));
    LogMsg("set back");
    SetLogClockForTests(LocalMs(2027, 3, 2, 13, 0, 0));
    LogMsg("third");

    EXPECT_EQ(ReadWholeFile(Log("TuqLog-20270301.txt")), "<20270301 12:00:00.000>first\n");
    EXPECT_EQ(ReadWholeFile(Log("TuqLog.txt")), "<20270302 12:00:00.000>second\n<20270301 13:00:00.000>set back\n"
                                                "<20270302 13:00:00.000>third\n");
}

} // namespace
