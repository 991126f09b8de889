// The status server of a running Corvane: its figures against the journal's
// rows of the same claims, its /status against --status, and its port as
// the settings say, through a reload.
#include "http_client.h"
#include "journal/journal_path.h"
#include "journal/journal_reader.h"
#include "sim_support.h"
#include "test_env.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <sstream>

namespace {

// The settings header written before each test's values.
const std::string kSection = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store9]\n";

std::string Dword(int value)
{
    // Lowercase hex, zero-padded to eight digits: 8080 becomes "dword:00001f90".
    return "dword:" + QString::number(value, 16).rightJustified(8, '0').toStdString();
}

// Samples by name and labels; comments are left out.
std::map<std::string, std::string> Samples(const QByteArray& text)
{
    std::map<std::string, std::string> samples;
    std::istringstream lines(text.toStdString());
    std::string line;
    while (std::getline(lines, line)) {
        // Each line is split at its last space, with name and labels as the key and the value
        // after it. Lines starting with '#' and lines with no space are skipped, and a repeated
        // key keeps the later value.
        const size_t space = line.rfind(' ');
        if (!line.empty() && line[0] != '#' && space != std::string::npos)
            samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
}

class StatusListenerTest : public ::testing::Test {
protected:
    // Settings for a socket-port source on the fixture's inbound port, with the switch simulator
    // as its route and the status server on statusPort; the reload test writes 0 to stop the
    // status server.
    std::string SocketSettings(int statusPort, const std::string& extra = "") const
    {
        return "\"DataSourceType\"=\"SocketPort\"\n\"InboundHostName\"=\"127.0.0.1\"\n"
               "\"InboundPort\"=" + Dword(inboundPort) + "\n\"InboundSocketFormat\"=dword:00000002\n"
               "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"127.0.0.1\"\n"
               "\"OutboundPort1A\"=" + Dword(switchPort) + "\n\"EnableOutboundTwofishSecurity\"=\"1\"\n"
               "\"StatusPort\"=" + Dword(statusPort) + "\n" + extra;
    }
    void StartCorvane(const std::string& settings)
    {
        home.writeSettings(kSection + settings);
        corvane.setProcessChannelMode(QProcess::ForwardedChannels);
        // The fixture's single QProcess is started once per test and ended in TearDown.
        corvane.start(QString::fromStdString(ProgramPath("corvane")), {"/config", "Store9", "-headless", "/nosecurity"});
        ASSERT_TRUE(corvane.waitForStarted(30000));
    }
    static QJsonObject AskStatus()
    {
        QProcess status;
        status.start(QString::fromStdString(ProgramPath("corvane")), {"/config", "Store9", "--status", "--json"});
        EXPECT_TRUE(status.waitForFinished(30000));
        // Output that is not one JSON object gives an empty object, so AwaitOpen simply keeps
        // asking.
        return QJsonDocument::fromJson(status.readAllStandardOutput()).object();
    }
    static bool AwaitOpen()
    {
        return WaitFor([] { return AskStatus()["dataSource"].toObject()["state"].toString() == "open"; });
    }
    // Until the status server answers 200 on port.
    static bool AwaitServing(int port)
    {
        // No connection yet, or any status but 200, means keep waiting.
        return WaitFor([port] {
            std::optional<HttpResponse> response = HttpGet(static_cast<std::uint16_t>(port), "/metrics");
            return response && response->status == 200;
        });
    }
    // Returns the simulator's exit status; callers that expect payment require 0.
    int SendClaims(int claims, bool expectPaid)
    {
        QStringList arguments{"--port", QString::number(inboundPort), "--framing", "tuq", "--claims",
                              QString::number(claims)};
        if (expectPaid)
            arguments << "--expect-paid";
        sim::ToolProcess pharmacy("pharmacy-sim", arguments);
        return pharmacy.waitForExit();
    }
    void TearDown() override
    {
        // TearDown runs even after a failed ASSERT, so no process outlives its test.
        corvane.terminate();
        EXPECT_TRUE(corvane.waitForFinished(30000));
    }

    TestHome home;
    // Members are initialised in declaration order: the switch starts, its port is read, then a
    // free inbound port is chosen, all before SocketSettings uses them.
    sim::ToolProcess tuqSwitch{"tuq-switch-sim", {"--port", "0"}};
    int switchPort = tuqSwitch.waitForListening();
    int inboundPort = sim::UnusedLoopbackPort();
    QProcess corvane;
};

} // namespace

TEST_F(StatusListenerTest, MetricsCountTheJournalsClaims)
{
    const int statusPort = sim::UnusedLoopbackPort();
    StartCorvane(SocketSettings(statusPort));
    ASSERT_TRUE(AwaitServing(statusPort));
    ASSERT_TRUE(AwaitOpen());
    ASSERT_EQ(SendClaims(3, true), 0);
    // With the switch gone, the next claim is answered locally.
    tuqSwitch.terminate();
    // Its exit status is not checked, because this claim is not paid.
    SendClaims(1, false);  // answered by Corvane itself: the switch is gone

    std::vector<JournalRow> rows;
    std::string error;
    ASSERT_TRUE(WaitFor([&] {
        // A failed read gives no rows and fills error; the wait repeats until four rows exist and
        // the last is no longer pending.
        rows = ReadJournalRows(DefaultJournalPath("Store9"), 0, INT64_MAX, error).value_or(std::vector<JournalRow>{});
        return rows.size() == 4 && rows.back().outcome != "pending";
    })) << error << " rows: " << rows.size();
    std::optional<HttpResponse> response = HttpGet(static_cast<std::uint16_t>(statusPort), "/metrics");
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::map<std::string, std::string> samples = Samples(response->body);

    // The expected values are rebuilt from the journal rows with the same key format as the metric
    // lines, labels in the order source then outcome.
    std::map<std::string, int> byKey;
    for (const JournalRow& row : rows) {
        ++byKey["corvane_claims_total{source=\"" + row.source + "\",outcome=\"" + row.outcome + "\"}"];
        if (!row.reply.empty())
            ++byKey["corvane_local_replies_total{code=\"" + row.reply + "\"}"];
    }
    EXPECT_EQ(byKey["corvane_claims_total{source=\"socket\",outcome=\"answered\"}"], 3);
    EXPECT_EQ(byKey["corvane_claims_total{source=\"socket\",outcome=\"local\"}"], 1);
    // Only samples of the two counter families are compared; a sample with no journal rows reads 0
    // from byKey.
    for (const auto& [sample, value] : samples) {
        if (sample.rfind("corvane_claims_total", 0) == 0 || sample.rfind("corvane_local_replies_total", 0) == 0) {
            EXPECT_EQ(value, std::to_string(byKey[sample])) << sample;
        }
    }
    // One duration observation per claim, four in all.
    EXPECT_EQ(samples.at("corvane_claim_duration_seconds_count"), "4");
    EXPECT_EQ(samples.at("corvane_data_source_open"), "1");
    EXPECT_EQ(samples.at("corvane_journal_errors_total"), "0");
    EXPECT_EQ(samples.count("corvane_upstream_up{host=\"127.0.0.1\"}"), 1u);
    // No client certificate is used, so no expiry sample may appear.
    EXPECT_EQ(samples.count("corvane_client_certificate_expiry_timestamp_seconds"), 0u);

    std::optional<HttpResponse> status = HttpGet(static_cast<std::uint16_t>(statusPort), "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    const QJsonObject served = QJsonDocument::fromJson(status->body).object();
    const QJsonObject asked = AskStatus();
    // These keys must agree between /status and --status.
    for (const char* key : {"configuration", "pid", "started", "mode", "serving", "dataSource", "today", "lastClaim"})
        EXPECT_EQ(served[key], asked[key]) << key;
    EXPECT_EQ(served["pid"].toInteger(), corvane.processId());
}

// A port that cannot be listened on leaves the claims served and says so;
// a reload that names another port listens there.
TEST_F(StatusListenerTest, BusyPortIsReportedAndAReloadMovesIt)
{
    QTcpServer taken;
    // Port 0 gives a free port, which this server then holds, so the program cannot listen there.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    StartCorvane(SocketSettings(taken.serverPort()));
    QJsonObject status;
    ASSERT_TRUE(WaitFor([&] {
        status = AskStatus();
        // The state must be open and an error present at once: the busy port does not keep the
        // data source from opening.
        return status["dataSource"].toObject()["state"].toString() == "open" && !status["lastError"].isNull();
    })) << QJsonDocument(status).toJson().toStdString();
    EXPECT_NE(status["lastError"].toObject()["text"].toString().indexOf(
                  "The status server cannot listen on 127.0.0.1:" + QString::number(taken.serverPort())),
              -1);
    // Claims are still served while the status server cannot listen.
    ASSERT_EQ(SendClaims(1, true), 0);

    const int statusPort = sim::UnusedLoopbackPort();
    // The new settings are written before SIGHUP, since the signal makes the program reload them.
    home.writeSettings(kSection + SocketSettings(statusPort));
    ::kill(static_cast<pid_t>(corvane.processId()), SIGHUP);
    ASSERT_TRUE(AwaitServing(statusPort));

    home.writeSettings(kSection + SocketSettings(0));
    ::kill(static_cast<pid_t>(corvane.processId()), SIGHUP);
    // After a reload that sets port 0, the old port must refuse connections.
    EXPECT_TRUE(WaitFor([statusPort] {
        HttpClient client(static_cast<std::uint16_t>(statusPort));
        return !client.Connected();
    }));
}
