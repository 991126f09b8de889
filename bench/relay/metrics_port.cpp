/*
 * Measures the relay's claim rate with and without a status server being scraped for metrics in
 * the same process. MeasureMetricsPort hands CompareOnOff two runs: a plain load, and a load run
 * beside a MetricsServerThread and a scraper. MetricsServerThread serves MetricsText built from
 * the process's claim counters on a loopback port of its own. The scraper polls that server over
 * one kept connection until the load ends. A run whose scraper failed reports rate 0, and the
 * counts every scraped run returned are summed into the printed line.
 */
#include "metrics_port.h"

#include "bench_programs.h"
#include "on_off_pairs.h"

#include "app/metrics_text.h"
#include "app/status_server.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Each client gets claimsPerRun / kClients claims, so 6000 claims make 600 per client and any
// remainder is dropped.
constexpr int kClients = 10;
constexpr auto kScrapeInterval = std::chrono::milliseconds(100);

// The status server on a thread of its own with its event loop, serving
// the process's claim counters as the program does.
class MetricsServerThread : public QThread {
public:
    // quit() ends the exec() loop of run() and wait() joins the thread, so the StatusServer on
    // run()'s stack is destroyed on its own thread before this object goes.
    ~MetricsServerThread() override
    {
        quit();
        wait();
    }
    // The port listened on, 0 when it could not listen.
    std::uint16_t Start()
    {
        // get() blocks until run() has tried to listen, so the port returned is already bound, or
        // 0.
        start();
        return listening_.get_future().get();
    }

protected:
    void run() override
    {
        // The server is built inside run(), so its sockets belong to the thread whose exec()
        // serves them.
        StatusServer server([] {
            MetricsSnapshot snapshot;
            snapshot.claims = ProcessClaimCounters().Snapshot();
            return MetricsText(snapshot);
        }, [] { return QJsonObject(); });
        // Port 0 lets the system pick any free loopback port; the promise must be set before
        // exec(), which returns only after quit().
        listening_.set_value(server.Listen("127.0.0.1", 0) ? server.Port() : 0);
        exec();
    }

private:
    std::promise<std::uint16_t> listening_;
};

// One scrape on a kept connection; false when the answer did not come whole.
bool Scrape(int fd)
{
    // HTTP/1.1 keeps the connection open by default, so the one socket from ConnectLoopback
    // carries every scrape.
    static const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return false;
    std::string received;
    char buffer[16384];
    for (;;) {
        // The reply is whole once received holds headEnd + 4 + Content-Length bytes: a head ending
        // at 100 with Content-Length 500 needs 604 bytes.
        const size_t headEnd = received.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const size_t at = received.find("Content-Length: ");
            // A reply with no Content-Length in its head gives up, since the body's end cannot be
            // known.
            if (at == std::string::npos || at > headEnd)
                return false;
            // stoul reads the digits after the 16-character "Content-Length: " and stops at the
            // CR.
            if (received.size() >= headEnd + 4 + std::stoul(received.substr(at + 16)))
                return received.compare(0, 12, "HTTP/1.1 200") == 0;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // 0 is the server closing the connection and a negative value a read error; either fails
        // the scrape.
        if (n <= 0)
            return false;
        received.append(buffer, static_cast<size_t>(n));
    }
}

// Scrapes every kScrapeInterval until stopped; the number of whole scrapes,
// or -1 when one failed.
int ScrapeUntil(std::uint16_t port, const std::atomic<bool>& stop)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return -1;
    int scrapes = 0;
    // The sleep keeps scrapes at most one per 100 ms; a scrape under way when stop is set still
    // finishes.
    while (!stop) {
        if (!Scrape(fd)) {
            ::close(fd);
            return -1;
        }
        ++scrapes;
        std::this_thread::sleep_for(kScrapeInterval);
    }
    ::close(fd);
    return scrapes;
}

} // namespace

bool MeasureMetricsPort(std::uint16_t relayPort, int pairs, int claimsPerRun)
{
    // The plain run; a failed load counts as 0 claims per second.
    auto load = [&] {
        auto result = RunPharmacyLoad(relayPort, kClients, claimsPerRun / kClients);
        return result ? result->claimsPerSecond : 0.0;
    };
    int scrapes = 0;
    OnOffComparison comparison = CompareOnOff(pairs, load, [&] {
        MetricsServerThread server;
        const std::uint16_t port = server.Start();
        std::atomic<bool> stop {false};
        // Without a port the server did not listen, and the scraper reports -1 without connecting.
        auto scraper = std::async(std::launch::async, [&] { return port ? ScrapeUntil(port, stop) : -1; });
        double rate = load();
        // stop must be set before get(), or the scraper would loop on and get() would never
        // return.
        stop = true;
        const int scraped = scraper.get();
        scrapes += scraped;
        return scraped < 0 ? 0.0 : rate;
    });
    if (!comparison.ok) {
        std::printf("metrics relay clients=%d failed\n", kClients);
        return false;
    }
    std::printf("metrics relay clients=%d %s scrapes=%d every=%lldms\n", kClients,
                DescribeComparison(comparison).c_str(), scrapes, static_cast<long long>(kScrapeInterval.count()));
    return true;
}
