/*
 * Checks the rule that decides whether a watchdog ping may be sent. WatchdogMayPing is first
 * checked against a table of last relay-loop passes around a fixed now. It is then checked against
 * two real relay runs: one left idle, and one held inside its dial-up callback so that its loop
 * stops passing.
 */
#include "app/service_notifier.h"

#include "relay_fixture.h"
#include "switch_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

// A fixed origin keeps the table's times exact; every case is judged at kStart + 15s with an
// interval of 15s.
const auto kStart = std::chrono::steady_clock::time_point(100s);

class ServiceWatchdogTest : public RelayTestBase, public ::testing::Test {};

} // namespace

TEST(WatchdogRuleTest, PingsOnlyWhileTheRelayLoopPassedWithinTheInterval)
{
    const struct {
        const char* name;
        std::optional<std::chrono::steady_clock::time_point> relayLastPass;
        bool ping;
    } cases[] = {
        {"no relay", std::nullopt, true},
        {"relay passed just now", kStart + 14s, true},
        {"relay passed one interval ago", kStart, true},
        {"relay silent longer than the interval", kStart - 1ms, false},
        {"relay silent for a minute", kStart - 45s, false},
    };
    // Worked: "one interval ago" is kStart, exactly 15s before now, and still pings; kStart - 1ms
    // is 15.001s before now and does not, so the boundary itself counts as in time.
    for (const auto& c : cases)
        EXPECT_EQ(WatchdogMayPing(c.relayLastPass, kStart + 15s, 15s), c.ping) << c.name;
}

// An idle relay waits in poll() and still goes round its loop; one held in
// a call that does not return (here its dial-up request) stops, and with it
// the pings.
TEST_F(ServiceWatchdogTest, RelayHeldInACallStopsThePingsAnIdleOneDoesNot)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    {
        RelayRun idle;
        ASSERT_TRUE(idle.WaitReady());
        const auto ready = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitFor([&] { return idle.LastLoopPass() > ready + 1500ms; }));
        EXPECT_TRUE(WatchdogMayPing(idle.LastLoopPass(), std::chrono::steady_clock::now(), 1s));
    }

    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RelayCallbacks callbacks;
    // The callback first signals that the relay is inside the call, then blocks until release is
    // set, so the loop cannot pass again meanwhile.
    callbacks.OnEstablishDialUpConnection = [&held, released] {
        held.set_value();
        released.wait();
    };
    RelayRun stuck(callbacks);
    ASSERT_EQ(held.get_future().wait_for(60s), std::future_status::ready);
    const auto lastPass = stuck.LastLoopPass();
    // The captured pass must stop counting once more than 1s has gone by since it, while the relay
    // stays blocked.
    EXPECT_TRUE(WaitFor([&] { return !WatchdogMayPing(lastPass, std::chrono::steady_clock::now(), 1s); }));
    EXPECT_EQ(stuck.LastLoopPass(), lastPass);
    // Unblocks the callback, so the relay's thread can end when stuck is destroyed.
    release.set_value();
}
