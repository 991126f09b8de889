/*
 * WaitFor passes its limit to WaitUntil in milliseconds; WhenTrue checks its condition on a 20 ms
 * timer and stops the timer before running the action once.
 */
#include "wait_for.h"

#include "app/wait_until.h"

bool WaitFor(const std::function<bool()>& done, int seconds)
{
    return WaitUntil(done, seconds * 1000, 20);
}

WhenTrue::WhenTrue(std::function<bool()> condition, std::function<void()> action)
    : condition_(std::move(condition)), action_(std::move(action))
{
    QObject::connect(&look_, &QTimer::timeout, [this] {
        if (!condition_())
            return;
        look_.stop();
        fired_ = true;
        action_();
    });
    look_.start(20);
}
