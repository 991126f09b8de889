#pragma once
#include <atomic>
#include <thread>

// A switch host that hangs: it takes every TCP connection and then never
// says a word, as an overloaded TLS front or a firewall that swallows
// packets does. The connections stay open until it is destroyed.
class HungHost {
public:
    HungHost();
    ~HungHost();
    HungHost(const HungHost&) = delete;
    HungHost& operator=(const HungHost&) = delete;

    int port() const { return port_; }
    // How many connections it has taken so far.
    int accepted() const { return accepted_.load(); }

private:
    void Run();

    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};
