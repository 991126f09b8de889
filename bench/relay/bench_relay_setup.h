#pragma once
#include "loopback_relay.h"

#include <cstdint>
#include <memory>
#include <string>

// The loopback relay of the tests, configured through a private settings
// file, with one plain-TCP upstream host (the switch) and no idle limit or
// network logging.
class BenchRelay {
public:
    BenchRelay(const std::string& folder, std::uint16_t switchPort);

    static constexpr int startWaitSeconds = 30;

    // Starts the thread and waits up to startWaitSeconds for its start
    // notification.
    bool start();
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<RelayRun> relay_;
};
