/*
 * Applies the loopback relay settings and runs the relay thread, turning its ready and terminate
 * callbacks into two flags under one mutex and condition variable that WaitReady and WaitEnded
 * block on with a timeout.
 */
#include "loopback_relay.h"

#include "config/settings.h"

#include <chrono>

void UseLoopbackRelaySettings(int inboundPort)
{
    SetDataSourceSocketPort();
    SetInboundHostName("127.0.0.1");
    SetInboundPort(inboundPort);
    SetInboundSocketFormat(2);  // Tuq Header, no Twofish
    SetPersistentOutboundConnection(true);
}

RelayRun::RelayRun(RelayCallbacks callbacks)
{
    // Any OnReady or OnTerminate the caller passed is replaced; the lambdas capture this.
    callbacks.OnReady = [this] { Signal(ready_); };
    callbacks.OnTerminate = [this] { Signal(ended_); };
    thread_ = std::make_unique<TMxSockThread>(std::move(callbacks));
    thread_->Resume();
}

RelayRun::~RelayRun()
{
    // The thread goes first, before the mutex and flags its callbacks touch are destroyed.
    thread_.reset();
}

bool RelayRun::WaitReady(int seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return ready_ || ended_; });
    // A relay that became ready but has already ended counts as not ready.
    return ready_ && !ended_;
}

bool RelayRun::WaitEnded(int seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return ended_; });
}

void RelayRun::Stop()
{
    thread_->Terminate();
}

void RelayRun::Signal(bool& flag)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag = true;
    }
    changed_.notify_all();
}
