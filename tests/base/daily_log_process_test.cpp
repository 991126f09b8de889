#include "base/daily_log.h"
#include "test_env.h"
#include "wait_for.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace {

int Count(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Whether the process has path open (its descriptors in /proc name it).
bool HoldsOpen(qint64 pid, const std::string& path)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable) == path)
            return true;
    }
    return false;
}

// Two configurations write one general log, last written three days ago.
// The test holds the writers' lock until both Corvanes have the old file
// open, so that both come to rotate it at once: one renames it, the other
// must find the new file instead of writing into the renamed one.
TEST(DailyLogProcessTest, TwoCorvanesOnOneLogRotateItOnceAndLoseNoLine)
{
    TestHome home;
    const std::string log = home.path() + "/TuqLog.txt";
    std::string settings = "REGEDIT4\n";
    for (const char* config : {"StoreA", "StoreB"})
        settings += std::string("\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\") + config +
                    "]\n\"EnableDebugMessages\"=\"1\"\n\"DebugFileName\"=\"" + log + "\"\n";
    home.writeSettings(settings);
    const std::string earlier = "<20000101 12:00:00.000>a line of an earlier day\n";
    std::ofstream(log) << earlier;
    const time_t threeDaysAgo = std::time(nullptr) - 3 * 24 * 3600;
    const struct timespec times[2] = {{threeDaysAgo, 0}, {threeDaysAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
    const std::string rotated = RotatedLogName(log, int64_t{threeDaysAgo} * 1000);

    const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::vector<std::unique_ptr<QProcess>> corvanes;
    for (const char* config : {"StoreA", "StoreB"}) {
        corvanes.push_back(std::make_unique<QProcess>());
        corvanes.back()->setProcessChannelMode(QProcess::ForwardedChannels);
        corvanes.back()->start(QString::fromStdString(ProgramPath("corvane")), {"-headless", "/config", config});
        ASSERT_TRUE(corvanes.back()->waitForStarted(30000));
    }
    EXPECT_TRUE(WaitFor([&] {
        return HoldsOpen(corvanes[0]->processId(), log) && HoldsOpen(corvanes[1]->processId(), log);
    }));
    ::close(held);

    const std::string started = "End of Options Button Click action.";
    EXPECT_TRUE(WaitFor([&] { return Count(ReadWholeFile(log), started) == 2; })) << ReadWholeFile(log);
    for (const auto& corvane : corvanes)
        ::kill(static_cast<pid_t>(corvane->processId()), SIGTERM);
    for (const auto& corvane : corvanes)
        ASSERT_TRUE(corvane->waitForFinished(30000));

    EXPECT_EQ(ReadWholeFile(rotated), earlier);
    const std::string today = ReadWholeFile(log);
    for (const char* line : {"Corvane:  ******** Top of WinMain ********", "Corvane:  End"})
        EXPECT_EQ(Count(today, line), 2) << line << "\n" << today;
    EXPECT_EQ(Count(today, "an earlier day"), 0);
}

} // namespace
