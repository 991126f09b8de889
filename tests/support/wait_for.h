#pragma once
#include <QTimer>

#include <functional>

// The tests' one wait: keeps the event loop running (ports, timers, sockets,
// queued calls) until done() holds; false after `seconds`. The limit is
// generous: a busy machine is slow, not wrong.
bool WaitFor(const std::function<bool()>& done, int seconds = 60);

// Runs `action` once, as soon as `condition` holds. It is looked at from the
// event loop, so it also fires while the code under test waits in an event
// loop of its own, when a WaitFor in the test cannot get control back.
class WhenTrue {
public:
    WhenTrue(std::function<bool()> condition, std::function<void()> action);
    bool Fired() const { return fired_; }

private:
    std::function<bool()> condition_;
    std::function<void()> action_;
    bool fired_ = false;
    QTimer look_;
};
