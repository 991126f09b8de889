/*
 * Drives a StatusServer in process through HttpClient and HttpGet. The fixture builds a server
 * whose metrics callback returns one fixed line and whose status callback returns a fixed
 * document, and it listens on a free loopback port. The tests cover the two served paths and the
 * refusal of malformed or oversized requests. They also cover the limit of kMaxConnections with
 * 503 beyond it, idle and whole-request timeouts answered 408, logging of refusals at a limited
 * rate, and listen failures. The options idle, wholeRequest and refusalLogInterval are set with
 * designated initialisers, so the timeouts fit a test.
 */
#include "app/status_server.h"

#include "app/metrics_text.h"
#include "base/general_log.h"
#include "http_client.h"
#include "test_env.h"
#include "test_logs.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Clients = std::vector<std::unique_ptr<HttpClient>>;

// Every place taken by a connection that was answered and kept open.
Clients HoldEveryPlace(quint16 port)
{
    Clients held;
    // Each connection sends a full request and reads its answer, so the server has counted it
    // before the next one opens; the clients stay open while held lives.
    for (int i = 0; i < StatusServer::kMaxConnections; ++i) {
        held.push_back(std::make_unique<HttpClient>(port));
        held.back()->Send("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n");
        std::optional<HttpResponse> response = held.back()->Next();
        EXPECT_TRUE(response && response->status == 200) << "connection " << i;
    }
    return held;
}

// Overlapping matches count too, since each search restarts one byte after the last match.
int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class StatusServerTest : public ::testing::Test {
protected:
    // With port 0 the system chooses the port, and server.Port() reports it.
    void SetUp() override { ASSERT_TRUE(server.Listen("127.0.0.1", 0)) << server.Error().toStdString(); }

    // Declared before server, so the lambda capturing this reads a document that is already
    // initialised.
    const QJsonObject document{{"serving", true}, {"configuration", "Store9"}};
    StatusServer server{[] { return std::string("corvane_data_source_open 1\n"); },
                        [this] { return document; }};
};

} // namespace

TEST_F(StatusServerTest, MetricsAndStatusAreServed)
{
    std::optional<HttpResponse> metrics = HttpGet(server.Port(), "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->Header("Content-Type"), kMetricsContentType);
    EXPECT_EQ(metrics->body, "corvane_data_source_open 1\n");

    std::optional<HttpResponse> status = HttpGet(server.Port(), "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->Header("Content-Type"), "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(status->body).object(), document);
}

TEST_F(StatusServerTest, OtherRequestsAreRefused)
{
    // Exactly the request limit in bytes, so a header carrying it together with the request line
    // exceeds the limit.
    const QByteArray fill(StatusServer::kMaxRequestBytes, 'x');
    // Each case uses a fresh connection; 404 and 405 leave the connection open, while 400 and 413
    // must also close it.
    const struct {
        const char* name;
        QByteArray request;
        int status;
    } cases[] = {
        {"unknown path", "GET /metrics/more HTTP/1.1\r\nHost: a\r\n\r\n", 404},
        {"root", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 404},
        {"other method", "POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 405},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"no version", "GET /metrics\r\n\r\n", 400},
        {"TLS hello", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
        {"binary in a header", "GET /metrics HTTP/1.1\r\nX-A: \x01\r\n\r\n", 400},
        {"header over the limit", "GET /metrics HTTP/1.1\r\nX-Fill: " + fill + "\r\n\r\n", 413},
        {"body over the limit", "POST /status HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" + fill + fill, 413},
        {"length and chunks", "GET /metrics HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunks and length, any case",
         "POST /status HTTP/1.1\r\ntransfer-encoding : chunked\r\nCONTENT-LENGTH: 5\r\n\r\n0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(server.Port());
        client.Send(c.request);
        std::optional<HttpResponse> response = client.Next();
        // No response counts as status 0, so a case that got none fails with a plain number.
        EXPECT_EQ(response ? response->status : 0, c.status);
        if (c.status == 400 || c.status == 413) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }
    // The server still serves.
    std::optional<HttpResponse> metrics = HttpGet(server.Port(), "/metrics");
    // After every refusal, an ordinary request must still get 200.
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
}

// The limit is on one request, arriving in pieces; a connection kept for
// many small requests is not cut off.
TEST_F(StatusServerTest, RequestLimitCountsFromTheLastAnswer)
{
    HttpClient dripping(server.Port());
    // Worked: four pieces of a third of the limit each add up to more than the limit within one
    // request, so the first exchange gets 413.
    const QByteArray piece(StatusServer::kMaxRequestBytes / 3, 'x');
    dripping.Send("GET /metrics HTTP/1.1\r\nX-A: " + piece + "\r\n");
    dripping.Send("X-B: " + piece + "\r\n");
    dripping.Send("X-C: " + piece + "\r\n");
    dripping.Send("X-D: " + piece + "\r\n\r\n");
    std::optional<HttpResponse> refused = dripping.Next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);

    HttpClient keptOpen(server.Port());
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: a\r\nX-Fill: " + piece + "\r\n\r\n";
    // Six requests of about a third of the limit each add up to twice the limit; all pass, because
    // the count restarts after each answer.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        keptOpen.Send(request);
        std::optional<HttpResponse> response = keptOpen.Next();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
}

TEST_F(StatusServerTest, ConnectionsPastTheLimitAreRefused)
{
    Clients held = HoldEveryPlace(server.Port());
    HttpClient oneTooMany(server.Port());
    // The refused client sends nothing: the server answers 503 unprompted and closes the
    // connection.
    std::optional<HttpResponse> refused = oneTooMany.Next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(oneTooMany.WaitClosed());

    // A connection that ends makes room for the next.
    held.front()->Close();
    // The freed place may take a moment to be noticed, so the request is retried.
    EXPECT_TRUE(WaitFor([this] {
        std::optional<HttpResponse> response = HttpGet(server.Port(), "/metrics");
        return response && response->status == 200;
    }));
}

// Connections that stay silent are closed and make room, whether they sent
// nothing, half a request, or were answered and kept.
TEST(StatusServer, SilentConnectionsAreClosed)
{
    // A 200 ms idle timeout lets the silent connections be closed quickly.
    StatusServer server{[] { return std::string(); }, [] { return QJsonObject(); },
                        {.idle = std::chrono::milliseconds(200)}};
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    std::vector<std::unique_ptr<HttpClient>> silent;
    for (int i = 0; i < StatusServer::kMaxConnections; ++i) {
        silent.push_back(std::make_unique<HttpClient>(server.Port()));
        // i % 3 spreads the connections over three kinds: 0 sends nothing, 1 sends half a request,
        // and 2 sends a full request that is answered and kept open.
        if (i % 3 == 1)
            silent.back()->Send("GET /metrics HTTP/1.1\r\n");
        if (i % 3 == 2) {
            silent.back()->Send("GET /metrics HTTP/1.1\r\n\r\n");
            ASSERT_TRUE(silent.back()->Next());
        }
    }
    for (auto& client : silent)
        EXPECT_TRUE(client->WaitClosed());
    // Once every silent connection is closed, a new request finds a place.
    std::optional<HttpResponse> metrics = HttpGet(server.Port(), "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
}

// A place is free as soon as its connection closes, however it ended.
TEST_F(StatusServerTest, ClosedConnectionsFreeTheirPlacesAtOnce)
{
    const struct {
        const char* name;
        QByteArray request;
    } endings[] = {
        {"answered", "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"half a request", "GET /metrics HTTP/1.1\r\n"},
        {"nothing sent", ""},
        {"refused", "HELLO THERE\r\n\r\n"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        // Twice the limit of connections, each closed as client leaves scope; if places were not
        // freed at once, those past kMaxConnections would be refused.
        for (int i = 0; i < 2 * StatusServer::kMaxConnections; ++i) {
            HttpClient client(server.Port());
            client.Send(ending.request);
            // Only a complete request gets an answer to wait for; the others close unanswered.
            if (ending.request.endsWith("\r\n\r\n")) {
                ASSERT_TRUE(client.Next()) << "connection " << i;
            }
        }
        std::optional<HttpResponse> metrics = HttpGet(server.Port(), "/metrics");
        ASSERT_TRUE(metrics);
        EXPECT_EQ(metrics->status, 200);
    }
}

// Connections that send their requests a byte at a time are answered 408
// and closed at the whole-request limit, and a scrape has its place again.
TEST(StatusServer, TricklingRequestsEndAtTheRequestLimit)
{
    // A one-second wholeRequest limit caps a request's total time, however steadily its bytes
    // arrive.
    StatusServer server{[] { return std::string(); }, [] { return QJsonObject(); },
                        {.wholeRequest = std::chrono::seconds(1)}};
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    Clients trickling;
    for (int i = 0; i < StatusServer::kMaxConnections; ++i)
        trickling.push_back(std::make_unique<HttpClient>(server.Port()));
    // The request never ends: it has no blank line, and its header is longer than the limit.
    const QByteArray request = "GET /metrics HTTP/1.1\r\nX-Slow: " + QByteArray(StatusServer::kMaxRequestBytes, 'a');
    qsizetype sent = 0;
    QTimer drip;
    // Every 50 ms each client still connected sends the next single byte; sent is shared, so all
    // of them send the same byte. Worked: about 20 bytes arrive in one second, far below the size
    // limit, so the 408 comes from time, not size.
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto& client : trickling) {
            if (client->Connected())
                client->Send(request.mid(sent, 1));
        }
        ++sent;
    });
    drip.start(50);

    // A scrape succeeds only once the trickling connections are cut and their places are free.
    EXPECT_TRUE(WaitFor([&server] {
        std::optional<HttpResponse> metrics = HttpGet(server.Port(), "/metrics");
        return metrics && metrics->status == 200;
    }));
    for (auto& client : trickling) {
        std::optional<HttpResponse> cut = client->Next();
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->status, 408);
        EXPECT_TRUE(client->WaitClosed());
    }
}

// Connections that connect and never send a byte are held no longer than
// the whole-request limit either.
TEST(StatusServer, SilentNewConnectionsEndAtTheRequestLimit)
{
    // Connections that send nothing are bound by wholeRequest too, not only by the idle timeout.
    StatusServer server{[] { return std::string(); }, [] { return QJsonObject(); },
                        {.wholeRequest = std::chrono::seconds(1)}};
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    Clients silent;
    for (int i = 0; i < StatusServer::kMaxConnections; ++i)
        silent.push_back(std::make_unique<HttpClient>(server.Port()));

    EXPECT_TRUE(WaitFor([&server] {
        std::optional<HttpResponse> metrics = HttpGet(server.Port(), "/metrics");
        return metrics && metrics->status == 200;
    }));
    for (auto& client : silent) {
        std::optional<HttpResponse> cut = client->Next();
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->status, 408);
        EXPECT_TRUE(client->WaitClosed());
    }
}

// Three connections refused for want of a place, by a server that logs
// such refusals at most once per interval.
void RefuseThreeConnections(std::chrono::milliseconds interval)
{
    // After one logged refusal, further refusals within interval go unlogged.
    StatusServer server{[] { return std::string(); }, [] { return QJsonObject(); }, {.refusalLogInterval = interval}};
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    Clients held = HoldEveryPlace(server.Port());
    for (int i = 0; i < 3; ++i) {
        HttpClient refused(server.Port());
        std::optional<HttpResponse> response = refused.Next();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 503);
    }
}

TEST(StatusServer, RefusalsForWantOfAPlaceAreLoggedAtMostOncePerInterval)
{
    const struct {
        const char* name;
        std::chrono::milliseconds interval;
        int lines;
    } cases[] = {
        {"a minute", std::chrono::minutes(1), 1},
        {"none", std::chrono::milliseconds(0), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        // The log goes to a file in the home so its lines can be counted.
        LogInto(home.path() + "/log.txt");
        RefuseThreeConnections(c.interval);
        const std::string log = ReadWholeFile(home.path() + "/log.txt");
        // Default log settings are restored before the next case makes its own home.
        SetLogSettings({});
        // The first refusal's line, naming the place count and one refusal, appears in both cases;
        // with a one-minute interval it is the only line, and with 0 all three are logged.
        EXPECT_EQ(Count(log, ">The status server refused a connection: all 16 places are taken (1 refused since it "
                             "started).\n"),
                  1)
            << log;
        EXPECT_EQ(Count(log, ">The status server refused a connection"), c.lines) << log;
    }
}

TEST(StatusServer, PortInUseIsAnError)
{
    StatusServer first{[] { return std::string(); }, [] { return QJsonObject(); }};
    ASSERT_TRUE(first.Listen("127.0.0.1", 0));
    StatusServer second{[] { return std::string(); }, [] { return QJsonObject(); }};
    // The second server cannot bind the port the first one holds: Listen fails, Error is set, and
    // Port stays 0.
    EXPECT_FALSE(second.Listen("127.0.0.1", first.Port()));
    EXPECT_FALSE(second.Error().isEmpty());
    EXPECT_EQ(second.Port(), 0);
    StatusServer unresolvable{[] { return std::string(); }, [] { return QJsonObject(); }};
    // The .invalid top-level domain is reserved never to resolve, so listening fails and the error
    // names the host.
    EXPECT_FALSE(unresolvable.Listen("no-such-host.invalid", 0));
    EXPECT_NE(unresolvable.Error().toStdString().find("no-such-host.invalid"), std::string::npos);
}
