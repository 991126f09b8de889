// bench_relay_hosts: the relay's claims per second while switch host 1
// hangs every TLS handshake and host 2 answers, against host 2 alone. The
// relay opens its switch connection for the claims that need one, so a
// host that was not passed over would cost claims its connect time-out.
#include "bench_programs.h"
#include "on_off_pairs.h"
#include "hung_host.h"
#include "loopback_relay.h"
#include "test_certs.h"

#include "config/settings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr int clients = 10;
constexpr int claimsPerRun = 6000;
constexpr int repetitions = 3;

void UseTlsUpstream(const TestCerts& certs)
{
    SetEnableOutboundSSLCommunications(true);
    SetSSLCertificateFileName(certs.clientFile);
    SetSSLClientPassword(certs.clientPassword);
    SetSSLCAFileName(certs.caFile);
    SetEnableOutboundTwofishSecurity(false);
    SetEnableNetworkDebugMessages(false);
    SetInboundIdleTimeout(0);
}

void UseHost(int n, bool enabled, std::uint16_t port)
{
    if (n == 1) {
        SetEnableNetwork1(enabled);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(port);
        SetOutboundPort1B(0);
    } else {
        SetEnableNetwork2(enabled);
        SetOutboundHostName2("127.0.0.1");
        SetOutboundPort2A(port);
        SetOutboundPort2B(0);
    }
}

// One run through a relay started for it: the rate once a first claim has
// found its way (which, with host 1 hung, costs one connect time-out).
std::optional<double> RunThroughRelay(std::uint16_t hungPort, std::uint16_t switchPort)
{
    std::uint16_t port = FreeLoopbackPort();
    UseLoopbackRelaySettings(port);
    SetPersistentOutboundConnection(false);
    SetEnableNetwork3(false);
    UseHost(1, hungPort != 0, hungPort);
    UseHost(2, true, switchPort);
    RelayRun relay;
    if (!relay.WaitReady() || !RunPharmacyLoad(port, 1, 1))
        return std::nullopt;
    auto result = RunPharmacyLoad(port, clients, claimsPerRun / clients);
    if (!result)
        return std::nullopt;
    return result->claimsPerSecond;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "bench_relay_hosts: no temporary folder\n");
        return 1;
    }
    const std::string folder = home.path().toStdString();
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("CORVANE_SETTINGS", (folder + "/Corvane.reg").c_str(), 1);
    const TestCerts certs = MakeTestCerts(folder);
    SwitchSimulator simulator({"--tls", "--cert", QString::fromStdString(certs.serverCertFile), "--key",
                               QString::fromStdString(certs.serverKeyFile), "--ca",
                               QString::fromStdString(certs.caFile)});
    if (simulator.port() == 0) {
        std::fprintf(stderr, "bench_relay_hosts: the switch simulator did not start: %s\n",
                     qPrintable(simulator.failure()));
        return 1;
    }
    HungHost hung;
    UseTlsUpstream(certs);

    // The two set-ups take turns, so that a noisy moment falls on both alike.
    std::vector<double> alone;
    std::vector<double> withHung;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        auto aloneRate = RunThroughRelay(0, simulator.port());
        auto hungRate = RunThroughRelay(static_cast<std::uint16_t>(hung.port()), simulator.port());
        if (!aloneRate || !hungRate) {
            std::printf("relay hung_host1 clients=%d failed (%s)\n", clients, aloneRate ? "with_hung_host1" : "host2_alone");
            return 1;
        }
        alone.push_back(*aloneRate);
        withHung.push_back(*hungRate);
    }
    const double aloneMedian = Median(alone);
    const double hungMedian = Median(withHung);
    std::printf("relay hung_host1 clients=%d host2_alone=%.0f/s with_hung_host1=%.0f/s ratio=%.2f\n", clients,
                aloneMedian, hungMedian, hungMedian / aloneMedian);
    return 0;
}
