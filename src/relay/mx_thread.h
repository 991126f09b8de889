#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct MX;

// The calls the relay makes onto the main thread. The relay calls them on
// its own thread and waits for them; the application supplies functions that
// run the work on the user-interface thread (Qt::BlockingQueuedConnection).
// Any member may be empty.
struct RelayCallbacks {
    // Start notification: the relay is open and serves claims.
    std::function<void()> OnReady;
    // Before every series of upstream connection attempts; an exception
    // (std::exception) makes the series fail without trying a host.
    std::function<void()> OnEstablishDialUpConnection;
    // Modem hand-over: (claim bytes, response out); true when a response came.
    std::function<bool(const std::string& request, std::string& response)> OnSendViaTapi;
    // A certificate of the TLS set-up has ended or ends soon (each told at
    // most once a day): the sentence to show. The relay does not wait for it.
    std::function<void(const std::string& sentence)> OnCertificateNotice;
    // A client that "InboundAllowedClients" does not name was turned away
    // (each address told at most once a minute): the sentence to show. The
    // relay does not wait for it.
    std::function<void(const std::string& sentence)> OnRefusedClient;
    // End notification, the last thing the thread does. Deliver it with
    // Qt::QueuedConnection: the handler may then destroy the thread object.
    std::function<void()> OnTerminate;
};

// The relay worker. Created suspended; Resume() runs the server loop on a
// std::thread. Each relay thread knows its own object (CurrentMxSockThread),
// so several relays may run side by side in one process.
class TMxSockThread {
public:
    explicit TMxSockThread(RelayCallbacks callbacks = {});
    // Requests termination and waits for the thread function to return.
    // Never destroy the object inside a blocking call from the relay.
    ~TMxSockThread();
    TMxSockThread(const TMxSockThread&) = delete;
    TMxSockThread& operator=(const TMxSockThread&) = delete;

    void Resume();
    // The stop request; takes effect within about a second.
    void Terminate();
    bool Terminated() const;
    // The stop for a restart: no new clients; the thread ends once every
    // claim already received has its answer (a Terminate still ends it at
    // once).
    void Finish();
    bool Finishing() const;
    // True once the thread function has returned (before OnTerminate runs).
    bool Finished() const;

    const RelayCallbacks& Callbacks() const { return callbacks_; }

    // The watchdog's view of the loop: the relay stamps each pass through its
    // loop and each second of its wait; the main thread reads the stamp.
    void MarkLoopPass();
    std::chrono::steady_clock::time_point LastLoopPass() const;

    // The relay context while the loop runs.
    MX* mx = nullptr;

private:
    void Execute();

    RelayCallbacks callbacks_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::int64_t> lastLoopPassNs_;
    std::thread thread_;
};

// The relay the calling thread runs, or null on any other thread.
TMxSockThread* CurrentMxSockThread();

// Stamps the pass of the calling relay thread, when it is one.
void MarkRelayLoopPass();

// True (and logged) when the calling thread runs no relay or was asked to stop.
bool mxSockShouldTerminate();
