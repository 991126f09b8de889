/*
 * Renders a MetricsSnapshot as Prometheus text, appending to one string in a fixed family order.
 * Each family starts with a HELP and a TYPE line from Family, followed by its sample lines from
 * Sample. Claims and Durations read the claim counters, and Upstream reads the switch figures.
 * MetricsText then adds the connection, data source and journal gauges. The certificate expiry
 * family is written only when the snapshot holds a value, so it is absent rather than zero.
 */
#include "app/metrics_text.h"

#include <charconv>

namespace {

// Writes both header lines of a family; they must come before that family's samples.
void Family(std::string& text, const char* name, const char* type, const char* help)
{
    text += std::string("# HELP ") + name + " " + help + "\n";
    text += std::string("# TYPE ") + name + " " + type + "\n";
}

// Backslash, double quote and line feed are escaped in label values.
std::string LabelValue(const std::string& value)
{
    // Only host names, which come from settings, pass through here; claim labels are fixed names.
    // For example, a"b becomes a\"b.
    std::string escaped;
    for (char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// The shortest text that reads back as the same double.
std::string Number(double value)
{
    char buffer[32];
    // With no format argument, to_chars gives the shortest round-trip text, so 0.25 prints as
    // "0.25" and 1.0 as "1".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void Sample(std::string& text, const std::string& nameAndLabels, const std::string& value)
{
    text += nameAndLabels + " " + value + "\n";
}

// Gauges given as `x ? 1 : 0` are ints, so they convert to int64_t and land here.
void Sample(std::string& text, const std::string& nameAndLabels, int64_t value)
{
    Sample(text, nameAndLabels, std::to_string(value));
}

void Claims(std::string& text, const ClaimCountsSnapshot& claims)
{
    Family(text, "corvane_claims_total", "counter", "Claims finished, by where they came from and their outcome.");
    // Every source and outcome pair is written, zeros included, so each series exists from the
    // first scrape.
    for (ClaimSource source : kClaimSources)
        for (ClaimOutcome outcome : kClaimOutcomes)
            Sample(text,
                   std::string("corvane_claims_total{source=\"") + SourceName(source) + "\",outcome=\"" +
                       OutcomeName(outcome) + "\"}",
                   static_cast<int64_t>(claims.Claims(source, outcome)));
    Family(text, "corvane_local_replies_total", "counter", "Claims Corvane answered itself, by reply code.");
    // localReplies is indexed in step with kLocalReplyCodes.
    for (size_t i = 0; i < kLocalReplyCodes.size(); ++i)
        Sample(text, std::string("corvane_local_replies_total{code=\"") + kLocalReplyCodes[i] + "\"}",
               static_cast<int64_t>(claims.localReplies[i]));
}

void Durations(std::string& text, const ClaimCountsSnapshot& claims)
{
    Family(text, "corvane_claim_duration_seconds", "histogram",
           "Seconds from a claim's arrival until its answer was handed over or it ended without one.");
    // durationBuckets holds per-bucket counts, one more than the bounds, with the last one beyond
    // the highest bound. The loop turns them into cumulative "le" counts. Bounds {0.1, 1} with
    // buckets {2, 3, 1} give 2, 5 and 6 for +Inf.
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= kDurationBounds.size(); ++i) {
        cumulative += claims.durationBuckets[i];
        const std::string bound = i < kDurationBounds.size() ? Number(kDurationBounds[i]) : "+Inf";
        Sample(text, "corvane_claim_duration_seconds_bucket{le=\"" + bound + "\"}",
               static_cast<int64_t>(cumulative));
    }
    Sample(text, "corvane_claim_duration_seconds_sum", Number(claims.durationSumSeconds));
    // The count equals the +Inf bucket by construction: 6 in the example above.
    Sample(text, "corvane_claim_duration_seconds_count", static_cast<int64_t>(cumulative));
}

void Upstream(std::string& text, const MetricsSnapshot& snapshot)
{
    // The family header is written even when no host is enabled and no samples follow.
    Family(text, "corvane_upstream_up", "gauge", "1 for the switch host the relay is connected to, else 0.");
    for (const MetricsSnapshot::Upstream& upstream : snapshot.upstreams)
        Sample(text, "corvane_upstream_up{host=\"" + LabelValue(upstream.host) + "\"}", upstream.up ? 1 : 0);
    Family(text, "corvane_upstream_changes_total", "counter",
           "Times the relay's switch connection moved to another host or port.");
    Sample(text, "corvane_upstream_changes_total", snapshot.upstreamChanges);
    Family(text, "corvane_switch_reachable", "gauge",
           "0 from a failure to reach any switch host until a connection to one opens, else 1.");
    Sample(text, "corvane_switch_reachable", snapshot.switchReachable ? 1 : 0);
}

} // namespace

std::string MetricsText(const MetricsSnapshot& snapshot)
{
    std::string text;
    Claims(text, snapshot.claims);
    Durations(text, snapshot.claims);
    Upstream(text, snapshot);
    Family(text, "corvane_inbound_connections", "gauge", "Client connections the relay holds open.");
    Sample(text, "corvane_inbound_connections", snapshot.claims.inboundConnections);
    Family(text, "corvane_refused_connections_total", "counter",
           "Client connections the relay closed at once: not in InboundAllowedClients.");
    Sample(text, "corvane_refused_connections_total", static_cast<int64_t>(snapshot.claims.refusedConnections));
    Family(text, "corvane_data_source_open", "gauge", "1 while the data source is open and claims are taken.");
    Sample(text, "corvane_data_source_open", snapshot.dataSourceOpen ? 1 : 0);
    Family(text, "corvane_journal_errors_total", "counter", "Errors of the claim journal's file.");
    Sample(text, "corvane_journal_errors_total", snapshot.journalErrors);
    // Unset when TLS is off, the settings could not be read, or the certificate end was not found.
    if (snapshot.clientCertificateExpiry) {
        Family(text, "corvane_client_certificate_expiry_timestamp_seconds", "gauge",
               "When the client certificate for the switch ends, in seconds since the epoch.");
        Sample(text, "corvane_client_certificate_expiry_timestamp_seconds", *snapshot.clientCertificateExpiry);
    }
    return text;
}
