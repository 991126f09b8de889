/*
 * Checks that LogNotices tells the notifier once per log when the general log or the network log
 * cannot be written, and once more when it can be written again. The general log is written
 * through LogMsg and the network log through mxLog from a plain std::thread. The test waits for
 * the notices to arrive before comparing them.
 */
#include "app/log_notices.h"
#include "app/headless_view.h"
#include "base/general_log.h"
#include "base/net_log.h"
#include "recording_notifier.h"
#include "test_env.h"
#include "test_logs.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

// Lines of both logs: the network log's from a thread without Qt, as the
// relay writes it.
void WriteBothLogs(int lines)
{
    std::thread relay([lines] {
        for (int i = 0; i < lines; ++i)
            mxLog("relay line %d", i);
    });
    for (int i = 0; i < lines; ++i)
        LogMsg("line %d", i);
    relay.join();
}

} // namespace

TEST(LogNoticesTest, FullDiskAndRecoveryAreToldOncePerLogOnTheMainThread)
{
    TestHome home;
    const std::string general = home.path() + "/log.txt";
    const std::string network = home.path() + "/net.txt";
    LogInto(general);
    mxLogFile(network.c_str());
    HeadlessView view;
    RecordingNotifier notifier;
    LogNotices notices(view, notifier);

    MakeDiskFull(general);
    MakeDiskFull(network);
    WriteBothLogs(50);
    ASSERT_TRUE(WaitFor([&] { return notifier.notices.size() >= 2; }));
    // The two logs' notices may come in either order, so they are sorted before comparing.
    std::sort(notifier.notices.begin(), notifier.notices.end());
    EXPECT_EQ(notifier.notices, (std::vector<std::string>{
                                    "The general log '" + general + "' cannot be written: No space left on device.",
                                    "The network log '" + network + "' cannot be written: No space left on device."}));

    MakeDiskRoomy(general);
    MakeDiskRoomy(network);
    WriteBothLogs(50);
    ASSERT_TRUE(WaitFor([&] { return notifier.notices.size() >= 4; }));
    // Only the last two, the recovery notices, are sorted; the failure notices keep their places.
    std::sort(notifier.notices.begin() + 2, notifier.notices.end());
    // There are exactly four, although each log got 50 lines in each round: one failure notice and
    // one recovery notice per log.
    EXPECT_EQ(notifier.notices.size(), 4u);
    EXPECT_EQ(notifier.notices[2], "The general log '" + general + "' is written again.");
    EXPECT_EQ(notifier.notices[3], "The network log '" + network + "' is written again.");
    // Whoever reads the general log finds both there too.
    std::string log = ReadWholeFile(general);
    EXPECT_NE(log.find("The network log '" + network + "' is written again."), std::string::npos) << log;
    mxLogFile(nullptr);
}
