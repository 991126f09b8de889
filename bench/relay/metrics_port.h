#pragma once
#include <cstdint>

// The relay's rate at 10 clients without and with the status server on and
// scraped as Prometheus would, only far more often; prints the "metrics
// relay" line, from pairs of runs without and with it. False when a run
// failed.
bool MeasureMetricsPort(std::uint16_t relayPort, int pairs, int claimsPerRun);
