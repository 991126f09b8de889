// The relay's rows in the claim journal and its claim counters, end to end:
// a pharmacy client, the relay thread and a switch on loopback.
#include "journal_claims.h"
#include "relay/claim_counters.h"
#include "relay_fixture.h"
#include "switch_peer.h"

#include <ostream>

namespace {

// One case of the parameterised journal test: the switch's answer and the journal columns and
// counters that the answer should produce.
struct RelayRowCase {
    std::string label;
    std::string answer;  // the switch's; empty: no switch listens
    // The expected outcome, status letters, spaced reject codes and the relay's own reply code, as
    // the row stores them.
    std::string outcome, statuses, rejectCodes, reply;
    bool routed;         // the row names the switch's address
};

// Makes gtest name each case by its label rather than dumping its strings.
void PrintTo(const RelayRowCase& c, std::ostream* out)
{
    *out << c.label;
}

class RelayJournalTest : public RelayTestBase, public ::testing::TestWithParam<RelayRowCase> {
protected:
    TestJournal journal{home.path() + "/journal.sqlite3"};
};

TEST_P(RelayJournalTest, RowOfTheClientsClaim)
{
    const RelayRowCase& c = GetParam();
    SwitchPeer peer([&](SwitchConnection& connection, const UpstreamRequest& request) {
        connection.Reply(request.sequence, c.answer);
    });
    // An empty answer means no switch listens, so the relay must answer the claim itself.
    if (c.answer.empty()) {
        UseUnreachableSwitch();
    } else {
        UseHost(1, "127.0.0.1", peer.port(), 0);
    }
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    // The counters are process-wide, so only the difference from this snapshot is checked.
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    ASSERT_TRUE(client.connected());
    client.SendClaim(Tuq12("c1"), JournalClaim("0000123"));
    ASSERT_TRUE(client.ReadReply());

    std::vector<JournalRow> rows;
    // The delivery column is only filled once the reply has gone out, so the test waits until that
    // column is set, not merely until the row exists.
    ASSERT_TRUE(WaitFor([&] {
        rows = journal.Rows();
        return rows.size() == 1 && !rows[0].delivery.empty();
    }, 30));
    const JournalRow& row = rows[0];
    EXPECT_EQ(row.source, "socket");
    EXPECT_EQ(row.detail.rfind("127.0.0.1:", 0), 0u) << row.detail;
    EXPECT_EQ(row.bin, "610066");
    EXPECT_EQ(row.rx, "0000123");
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_EQ(row.statuses, c.statuses);
    EXPECT_EQ(row.rejectCodes, c.rejectCodes);
    EXPECT_EQ(row.reply, c.reply);
    // A routed claim names the switch's loopback address and port with "plain"; one the relay
    // answered locally names "none".
    EXPECT_EQ(row.route, c.routed ? "127.0.0.1:" + std::to_string(peer.port()) + " plain" : "none");
    EXPECT_EQ(row.delivery, "written to the client");
    EXPECT_GE(row.latencyMs, 0);
    // The write-ahead log is read too, since rows may not yet have reached the main database file.
    std::string bytes = ReadWholeFile(home.path() + "/journal.sqlite3") + ReadWholeFile(home.path() + "/journal.sqlite3-wal");
    // None of the strings from JournalSecrets may appear anywhere in the raw database bytes.
    for (const std::string& secret : JournalSecrets())
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

    // The counters say what the row says.
    ExpectCountedOnce(before, ClaimSource::Socket, row.outcome, row.reply);
}

// A rejection's codes "7588M5" are stored split in pairs. With the switch down, the outcome is
// "local" and the reply is TUQ07.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RelayJournalTest,
    ::testing::Values(RelayRowCase{"Paid", JournalAnswer('P'), "answered", "P", "", "", true},
                      RelayRowCase{"Rejected", JournalAnswer('R', "7588M5"), "answered", "R", "75 88 M5", "", true},
                      RelayRowCase{"SwitchDown", "", "local", "", "", "TUQ07", false}),
    [](const ::testing::TestParamInfo<RelayRowCase>& info) { return info.param.label; });

class RelayCountsTest : public RelayTestBase, public ::testing::Test {};

// Without a journal the claims are counted all the same, and each open
// client connection while it lasts.
TEST_F(RelayCountsTest, ClaimsAndConnectionsAreCountedWithoutAJournal)
{
    // No journal is open, yet the counters must still move.
    ASSERT_EQ(ProcessJournal(), nullptr);
    SwitchPeer peer([&](SwitchConnection& connection, const UpstreamRequest& request) {
        connection.Reply(request.sequence, JournalAnswer('P'));
    });
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    {
        InboundClient first(inboundPort, InboundFraming::TuqHeader, false);
        InboundClient second(inboundPort, InboundFraming::TuqHeader, false);
        for (InboundClient* client : {&first, &second}) {
            client->SendClaim(Tuq12("c"), JournalClaim("0000123"));
            ASSERT_TRUE(client->ReadReply());
        }
        // Both connections are counted while they stay open.
        EXPECT_EQ(ProcessClaimCounters().Snapshot().inboundConnections - before.inboundConnections, 2);
    }
    EXPECT_TRUE(WaitFor([&] {
        return ProcessClaimCounters().Snapshot().inboundConnections == before.inboundConnections;
    }));
    const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
    EXPECT_EQ(after.Claims(ClaimSource::Socket, ClaimOutcome::Answered) -
                  before.Claims(ClaimSource::Socket, ClaimOutcome::Answered), 2u);
    uint64_t timed = 0, timedBefore = 0;
    // The loop runs one bucket past the bounds, so claims slower than the last bound are included.
    // The two claims together must add exactly two timed entries.
    for (size_t i = 0; i <= kDurationBounds.size(); ++i) {
        timed += after.durationBuckets[i];
        timedBefore += before.durationBuckets[i];
    }
    EXPECT_EQ(timed - timedBefore, 2u);
}

}  // namespace
