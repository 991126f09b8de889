#include "app/wait_until.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// What ends the wait comes from the event loop the wait keeps running.
TEST(WaitUntilTest, EndsWhenAnEventOfTheLoopMakesItDone)
{
    for (int limitMs : {60000, -1}) {
        bool done = false;
        QTimer::singleShot(0, [&] { done = true; });
        EXPECT_TRUE(WaitUntil([&] { return done; }, limitMs, 250)) << limitMs;
    }
}

// A slice longer than the time left is cut to it: the limit is kept.
TEST(WaitUntilTest, LimitEndsAWaitThatIsNeverDone)
{
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(WaitUntil([] { return false; }, 50, 60000));
    EXPECT_LT(elapsed.elapsed(), 30000);
}

}  // namespace
