#pragma once
// The relay of this process on loopback, shared by the tests and the
// benchmarks: its settings and its thread with the notifications a caller
// waits for.

#include "relay/mx_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// Socket-port data source listening on 127.0.0.1:inboundPort, Tuq Header
// framing without Twofish, one persistent upstream connection. The switch
// hosts are the caller's.
void UseLoopbackRelaySettings(int inboundPort);

// The relay thread, started at construction and stopped at destruction.
class RelayRun {
public:
    explicit RelayRun(RelayCallbacks callbacks = {});
    ~RelayRun();

    // True when the relay serves claims; false when its thread ended first.
    bool WaitReady(int seconds = 30);
    bool WaitEnded(int seconds = 30);
    void Stop();
    std::chrono::steady_clock::time_point LastLoopPass() const { return thread_->LastLoopPass(); }

private:
    void Signal(bool& flag);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool ended_ = false;
    std::unique_ptr<TMxSockThread> thread_;
};
