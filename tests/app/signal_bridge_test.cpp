#include "app/signal_bridge.h"

#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

TEST(SignalBridgeTest, EverySignalReachesTheEventLoopInOrder)
{
    std::vector<int> heard;
    {
        SignalBridge bridge;
        QObject::connect(&bridge, &SignalBridge::ReloadRequested, [&heard] { heard.push_back(0); });
        QObject::connect(&bridge, &SignalBridge::TerminateRequested,
                         [&heard](int number) { heard.push_back(number); });
        // Raised before the event loop runs again: none is lost or merged.
        ::raise(SIGHUP);
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        ::raise(SIGINT);
        EXPECT_TRUE(WaitFor([&] { return heard.size() >= 4; }));
    }
    EXPECT_EQ(heard, (std::vector<int>{0, 0, SIGTERM, SIGINT}));
}

// Once the bridge is gone the signals do what they do without it.
TEST(SignalBridgeTest, DefaultsComeBackWhenTheBridgeGoes)
{
    {
        SignalBridge bridge;
        struct sigaction installed {};
        ASSERT_EQ(::sigaction(SIGHUP, nullptr, &installed), 0);
        EXPECT_NE(installed.sa_handler, SIG_DFL);
    }
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << number;
    }
}

}  // namespace
