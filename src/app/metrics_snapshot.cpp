/*
 * Gathers one moment's figures for the metrics page into a MetricsSnapshot. CollectMetrics reads
 * the process-wide claim counters, relay figures and journal, and the controller's relay thread
 * and data source. AddSettingsFigures adds the upstream list and the certificate end from the
 * settings. Each enabled host with a name becomes an upstream, marked up when the relay's route
 * starts with that name. When there is no relay thread the route is "none", so no host is marked
 * up.
 */
#include "app/metrics_snapshot.h"

#include "app/dispatch_controller.h"
#include "config/settings.h"
#include "journal/claim_journal.h"
#include "relay/certificate_dates.h"
#include "relay/relay_figures.h"

namespace {

struct HostSetting {
    bool (*enabled)();
    std::string (*name)();
};

constexpr HostSetting kHosts[] = {
    {GetEnableNetwork1, GetOutboundHostName1},
    {GetEnableNetwork2, GetOutboundHostName2},
    {GetEnableNetwork3, GetOutboundHostName3},
};

// The route is "host:port TLS|plain", or "none".
bool RouteGoesTo(const std::string& route, const std::string& host)
{
    // The size check keeps route[host.size()] in range, and the colon stops a prefix match. Host
    // "sw1" matches "sw1:443 TLS" but not "sw10:443 TLS".
    return route.size() > host.size() && route.compare(0, host.size(), host) == 0 && route[host.size()] == ':';
}

// A settings file spoilt while Corvane runs leaves these figures out.
void AddSettingsFigures(MetricsSnapshot& snapshot, const std::string& route)
{
    // Upstreams pushed before a SettingsError are kept; the certificate end is then left unset.
    try {
        for (const HostSetting& host : kHosts)
            if (host.enabled() && !host.name().empty())
                snapshot.upstreams.push_back({host.name(), RouteGoesTo(route, host.name())});
        if (GetEnableOutboundSSLCommunications())
            snapshot.clientCertificateExpiry = ClientCertificateEnd(GetSSLCertificateFileName());
    } catch (const SettingsError&) {
    }
}

} // namespace

MetricsSnapshot CollectMetrics(const DispatchController& controller)
{
    MetricsSnapshot snapshot;
    snapshot.claims = ProcessClaimCounters().Snapshot();
    const RelayFigures& figures = ProcessRelayFigures();
    // With no relay thread no route is read, so every upstream reports down.
    AddSettingsFigures(snapshot, controller.HasRelayThread() ? figures.Route() : "none");
    snapshot.upstreamChanges = figures.Changes();
    snapshot.switchReachable = !figures.Unreachable();
    snapshot.dataSourceOpen = controller.Source().kind == SourceState::Kind::Open;
    if (const ClaimJournal* journal = ProcessJournal())
        snapshot.journalErrors = journal->Errors();
    return snapshot;
}
