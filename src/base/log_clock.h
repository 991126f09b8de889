#pragma once
#include <cstdint>
#include <optional>

// The logs' "now" in milliseconds since the epoch: the system clock, or the
// moment a test has set. The stamps and the daily rotation both read it, so
// that a test crosses midnight without waiting for it.
int64_t LogClockMs();

// Tests only: the logs read ms from now on (nullopt: the system clock again).
void SetLogClockForTests(std::optional<int64_t> ms);
