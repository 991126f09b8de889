#pragma once
#include "relay/claim_counters.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Everything GET /metrics tells, taken at one moment.
struct MetricsSnapshot {
    ClaimCountsSnapshot claims;
    struct Upstream {
        std::string host;  // as configured
        bool up = false;   // the relay's switch connection is to this host
    };
    std::vector<Upstream> upstreams;
    int64_t upstreamChanges = 0;
    // False from a failure to reach any switch host until one is reached.
    bool switchReachable = true;
    bool dataSourceOpen = false;
    int64_t journalErrors = 0;
    // The client certificate's end, seconds since the epoch; none without TLS
    // or when its file cannot be read.
    std::optional<int64_t> clientCertificateExpiry;
};

// The Content-Type of MetricsText.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The snapshot in the Prometheus text exposition format, version 0.0.4.
std::string MetricsText(const MetricsSnapshot& snapshot);
