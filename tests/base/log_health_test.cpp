#include "base/log_health.h"
#include "base/general_log.h"
#include "base/net_log.h"
#include "test_env.h"
#include "test_logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Logs that can be made to fail as on a full disk (MakeDiskFull).
class LogHealthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogHealthHook([this](const std::string& sentence) {
            std::lock_guard<std::mutex> lock(mutex);
            said.push_back(sentence);
        });
    }
    void TearDown() override
    {
        SetLogHealthHook({});
        mxLogFile(nullptr);
    }
    std::vector<std::string> Said()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return said;
    }

    TestHome home;
    std::mutex mutex;
    std::vector<std::string> said;
};

} // namespace

TEST_F(LogHealthTest, EachLogTellsItsFullDiskOnceAndItsRecoveryOnce)
{
    const std::string general = home.path() + "/general.txt";
    const std::string network = home.path() + "/network.txt";
    SetLogSettings({true, general, false, false, ""});
    mxLogFile(network.c_str());
    MakeDiskFull(general);
    MakeDiskFull(network);

    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(LogMsg("line %d", i), 1);
        // The relay writes its log on its own thread.
        std::thread([i] { EXPECT_EQ(mxLog("net line %d", i), -1); }).join();
    }
    const char dump[] = "AB";
    EXPECT_EQ(LogDump("  Claim", dump, 2), 1);
    ASSERT_EQ(Said(), (std::vector<std::string>{
                          "The general log '" + general + "' cannot be written: No space left on device.",
                          "The network log '" + network + "' cannot be written: No space left on device."}));

    MakeDiskRoomy(general);
    MakeDiskRoomy(network);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(LogMsg("line %d", i), 0);
        EXPECT_EQ(mxLog("net line %d", i), 0);
    }
    ASSERT_EQ(Said().size(), 4u);
    EXPECT_EQ(Said()[2], "The general log '" + general + "' is written again.");
    EXPECT_EQ(Said()[3], "The network log '" + network + "' is written again.");
    EXPECT_EQ(SplitLines(ReadWholeFile(general)).size(), 20u);
}

// Lines that cannot be written because the file cannot be opened (a missing
// folder) are dropped without a word, and say nothing of a recovery.
TEST_F(LogHealthTest, UnopenableFileStaysQuiet)
{
    SetLogSettings({true, home.path() + "/missing/general.txt", false, false, ""});
    EXPECT_EQ(LogMsg("lost"), 1);
    SetLogSettings({true, home.path() + "/general.txt", false, false, ""});
    EXPECT_EQ(LogMsg("kept"), 0);
    EXPECT_TRUE(Said().empty());
}
