#include "transports/read_char_timed.h"

#include "ports/null_modem.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The switch's port on one end of an in-process null-modem cable, the
// sender on the other. Every wait may take a minute: a wait that ends early
// ends for its reason, never for its limit.
class ReadCharTimedTest : public ::testing::Test {
protected:
    ReadCharTimedTest()
    {
        sender.SetDevicePath(cable.PathA());
        port.SetDevicePath(cable.PathB());
        sender.SetOpen(true);
        port.SetOpen(true);
    }

    // Runs the action once the wait has begun.
    void During(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

    NullModemPair cable;
    TApdWinsockPort sender, port;
    ControllerState state;
    char c = 0;
};

TEST_F(ReadCharTimedTest, ByteArrivingDuringTheWaitIsTakenOneAtATime)
{
    During([&] { sender.PutString("xy"); });
    ASSERT_TRUE(ReadCharTimed(port, 60, c, state));
    EXPECT_EQ(c, 'x');
    ASSERT_TRUE(ReadCharTimed(port, 60, c, state));
    EXPECT_EQ(c, 'y');
}

TEST_F(ReadCharTimedTest, CancelOrAPortErrorEndsTheWaitAtOnce)
{
    for (auto stop : {+[](ControllerState& s) { s.cancelRequested = true; },
                      +[](ControllerState& s) { s.switchError = 5; }}) {
        state = ControllerState{};
        QElapsedTimer elapsed;
        elapsed.start();
        During([&] { stop(state); });
        EXPECT_FALSE(ReadCharTimed(port, 60, c, state));
        EXPECT_LT(elapsed.elapsed(), 30000);
    }
    // Once the state is clear again the port is read as before.
    sender.PutString("z");
    state = ControllerState{};
    ASSERT_TRUE(ReadCharTimed(port, 60, c, state));
    EXPECT_EQ(c, 'z');
}

// Nothing can come any more: the wait ends at once, not at its limit.
TEST_F(ReadCharTimedTest, ClosedPortEndsTheWaitAtOnce)
{
    QElapsedTimer elapsed;
    elapsed.start();
    During([&] { port.SetOpen(false); });
    EXPECT_FALSE(ReadCharTimed(port, 60, c, state));
    EXPECT_LT(elapsed.elapsed(), 30000);
}

TEST_F(ReadCharTimedTest, SilenceEndsAtTheLimit)
{
    EXPECT_FALSE(ReadCharTimed(port, 1, c, state));
}

}  // namespace
