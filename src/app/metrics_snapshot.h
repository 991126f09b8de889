#pragma once
#include "app/metrics_text.h"

class DispatchController;

// This process's figures for GET /metrics: the claim counters, the relay's
// switch connection, the data source, the journal's errors and the client
// certificate named by the settings.
MetricsSnapshot CollectMetrics(const DispatchController& controller);
