// A Corvane killed while a claim is at the switch names that claim at its
// next start, and its journal survives the kill.
#include "app/journal_start.h"

#include "journal/journal_path.h"
#include "journal/journal_reader.h"
#include "journal_claims.h"
#include "relay_fixture.h"
#include "sim_support.h"

#include <QProcess>
#include <csignal>
#include <sqlite3.h>

namespace {

// This is the heading the restarted process writes on standard error above the claims that were
// left at the switch.
const std::string kHeading =
    "Corvane stopped while these claims were at the switch; check them in the pharmacy system:";

// A failed start is only reported through EXPECT, so the process object is returned either way.
std::unique_ptr<QProcess> StartHeadless()
{
    auto process = std::make_unique<QProcess>();
    process->start(QString::fromStdString(ProgramPath("corvane")), {"-headless"});
    EXPECT_TRUE(process->waitForStarted(30000));
    return process;
}

std::string IntegrityCheck(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

class JournalKillTest : public RelayTestBase, public ::testing::Test {};

TEST_F(JournalKillTest, ClaimAtTheSwitchWhenKilledIsNamedAtTheNextStart)
{
    // With --no-answer the switch keeps the claim. Port 0 lets it choose a port, and
    // waitForListening returns the chosen port, or 0 on failure.
    sim::ToolProcess silentSwitch("tuq-switch-sim", {"--port", "0", "--no-answer", "--twofish"});
    int switchPort = silentSwitch.waitForListening();
    ASSERT_NE(switchPort, 0);
    UseHost(1, "127.0.0.1", switchPort, 0);
    // The long overall timeout keeps the relay from ending the claim before the kill.
    SetOutboundOverallTimeout(600);
    SetEnableOutboundTwofishSecurity(true);
    SetEnableDebugMessages(true);
    SetDebugFileName(home.path() + "/TuqLog.txt");
    const std::string journalPath = DefaultJournalPath("");

    std::unique_ptr<QProcess> corvane = StartHeadless();
    std::unique_ptr<InboundClient> client;
    // The relay starts listening only some time after the program starts, so a new client is tried
    // until one connects, for up to 60 seconds.
    ASSERT_TRUE(WaitFor([&] {
        client = std::make_unique<InboundClient>(inboundPort, InboundFraming::TuqHeader, false);
        return client->connected();
    }, 60)) << ReadWholeFile(home.path() + "/TuqLog.txt");
    client->SendClaim(Tuq12("k1"), JournalClaim("0000999"));
    std::string error;
    ASSERT_TRUE(WaitFor([&] {
        auto rows = ReadJournalRows(journalPath, 0, INT64_MAX, error);
        // A route other than none means the claim has gone out, so it is at the switch when the
        // process is killed.
        return rows && rows->size() == 1 && (*rows)[0].outcome == "pending" && (*rows)[0].route != "none";
    }, 60)) << error;

    ::kill(static_cast<pid_t>(corvane->processId()), SIGKILL);
    ASSERT_TRUE(corvane->waitForFinished(30000));
    EXPECT_EQ(IntegrityCheck(journalPath), "ok");

    std::unique_ptr<QProcess> next = StartHeadless();
    std::string heard;
    // Standard error is gathered in pieces until the stale claim's Rx line is heard.
    EXPECT_TRUE(WaitFor([&] {
        next->waitForReadyRead(100);
        heard += next->readAllStandardError().toStdString();
        return heard.find("Rx 0000999") != std::string::npos;
    }, 60)) << heard;
    EXPECT_NE(heard.find(kHeading), std::string::npos) << heard;
    ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
    EXPECT_TRUE(next->waitForFinished(30000));

    auto rows = ReadJournalRows(journalPath, 0, INT64_MAX, error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 1u);
    // The restart marked the pending claim unknown rather than adding a second row.
    EXPECT_EQ((*rows)[0].outcome, "unknown");
    EXPECT_EQ(IntegrityCheck(journalPath), "ok");
}

}  // namespace
