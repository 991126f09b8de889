/*
 * Runs the relay's server loop on its own thread and holds the flags that stop it. Resume starts
 * Execute once; Terminate and Finish set flags that the loop polls through Terminated and
 * Finishing, and each wakes WinSelect so that a blocked wait returns at once. Execute stores the
 * handle in a thread-local, so that MarkRelayLoopPass and mxSockShouldTerminate reach the running
 * thread's own handle. LastLoopPass reads a relaxed atomic timestamp of the latest pass.
 */
#include "relay/mx_thread.h"

#include "relay/mx_server.h"
#include "base/net_log.h"
#include "relay/socket_util.h"

#include <csignal>
#include <pthread.h>

namespace {

// Each relay thread sees its own handle: one still ending beside a newer one
// must heed its own stop.
thread_local TMxSockThread* currentMxSockThread = nullptr;

// A send to a peer that has gone must fail with EPIPE, not end the process.
void BlockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

TMxSockThread::TMxSockThread(RelayCallbacks callbacks)
    : callbacks_(std::move(callbacks))
{
    // Seeds the timestamp, so before the first pass LastLoopPass gives the handle's creation time.
    MarkLoopPass();
}

TMxSockThread::~TMxSockThread()
{
    Terminate();
    if (thread_.joinable()) {
        // Joining a thread from itself throws, so a handle destroyed on the relay thread detaches
        // it instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TMxSockThread::Resume()
{
    // A thread that has finished is never started again, and one already running is left as it is.
    if (!thread_.joinable() && !finished_)
        thread_ = std::thread(&TMxSockThread::Execute, this);
}

void TMxSockThread::Terminate()
{
    terminated_ = true;
    WakeWinSelect();
}

bool TMxSockThread::Terminated() const
{
    return terminated_;
}

void TMxSockThread::Finish()
{
    finishing_ = true;
    WakeWinSelect();
}

bool TMxSockThread::Finishing() const
{
    return finishing_;
}

bool TMxSockThread::Finished() const
{
    return finished_;
}

void TMxSockThread::Execute()
{
    BlockBrokenPipeSignal();
    currentMxSockThread = this;
    mxtuq_svr(*this);
    currentMxSockThread = nullptr;
    // Set before OnTerminate runs, so the callback already sees Finished() as true.
    finished_ = true;
    if (callbacks_.OnTerminate)
        callbacks_.OnTerminate();
}

void TMxSockThread::MarkLoopPass()
{
    lastLoopPassNs_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point TMxSockThread::LastLoopPass() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastLoopPassNs_.load(std::memory_order_relaxed)));
}

void MarkRelayLoopPass()
{
    if (TMxSockThread* thread = currentMxSockThread)
        thread->MarkLoopPass();
}

TMxSockThread* CurrentMxSockThread()
{
    return currentMxSockThread;
}

bool mxSockShouldTerminate()
{
    TMxSockThread* thread = currentMxSockThread;
    if (thread && !thread->Terminated())
        return false;
    // A thread that is not a relay thread gets true as well.
    mxLog("mxSockShouldTerminate() returning true");
    return true;
}
