/*
 * Round-trips a JournalRow through the journal's own schema, column lists and bind/read helpers in
 * an in-memory SQLite database. Write runs the same upsert the journal uses, and Read selects a
 * row by id back through ReadJournalRow. Answered() supplies a row with every field set, and
 * ExpectSameRow compares each field. The tests check that every field survives a write and a read,
 * that a missing latency is stored as NULL, and that a second write for the same id changes only
 * the later-step columns.
 */
#include "journal/journal_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// The journal's table in a database of its own, written and read with the
// statements the journal itself uses.
class JournalRowsTest : public ::testing::Test {
protected:
    // Each test gets a fresh in-memory database, so ids from one test never meet another's. A
    // failed open or schema is recorded as a test failure without stopping construction.
    JournalRowsTest()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, kJournalSchema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~JournalRowsTest() override { sqlite3_close(db_); }

    void Write(const JournalRow& row)
    {
        // The twenty-one placeholders must match the columns named by kJournalColumns, or prepare
        // fails. On a second write for the same id, the conflict clause updates just
        // kJournalLaterColumns and leaves the rest of the row as first written.
        const std::string insert = std::string("INSERT INTO claims (") + kJournalColumns +
                                   ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                                   " ON CONFLICT (id) DO UPDATE SET " + kJournalLaterColumns;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, insert.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        BindJournalRow(statement, row);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
    }

    JournalRow Read(int64_t id)
    {
        const std::string select = std::string("SELECT ") + kJournalColumns + " FROM claims WHERE id = ?";
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, select.c_str(), -1, &statement, nullptr), SQLITE_OK);
        sqlite3_bind_int64(statement, 1, id);
        JournalRow row;
        // With no row for the id, this records a failure and returns a default row, so the field
        // comparisons that follow fail as well.
        if (sqlite3_step(statement) == SQLITE_ROW)
            row = ReadJournalRow(statement);
        else
            ADD_FAILURE() << "no row " << id;
        sqlite3_finalize(statement);
        return row;
    }

    sqlite3* db_ = nullptr;
};

// Latency 0 checks that zero is kept as a value rather than read back as none, and the empty reply
// checks that an empty text survives the round trip.
JournalRow Answered()
{
    JournalRow row;
    row.id = 7;
    row.receivedMs = 1796000000123;
    row.source = "socket";
    row.detail = "10.0.0.5:4000";
    row.bin = "610066";
    row.version = "D0";
    row.transactionCode = "B1";
    row.pcn = "PCN1";
    row.transactionCount = 2;
    row.provider = "1234567890";
    row.serviceDate = "20261209";
    row.rx = "0000001/0000002";
    row.route = "host1:6670 TLS";
    row.outcome = "answered";
    row.headerStatus = "A";
    row.statuses = "P/R";
    row.rejectCodes = "/75 88";
    row.reply = "";
    row.latencyMs = 0;
    row.failedPasses = 1;
    row.delivery = "written to the client";
    return row;
}

void ExpectSameRow(const JournalRow& got, const JournalRow& wanted)
{
    EXPECT_EQ(got.id, wanted.id);
    EXPECT_EQ(got.receivedMs, wanted.receivedMs);
    EXPECT_EQ(got.source, wanted.source);
    EXPECT_EQ(got.detail, wanted.detail);
    EXPECT_EQ(got.bin, wanted.bin);
    EXPECT_EQ(got.version, wanted.version);
    EXPECT_EQ(got.transactionCode, wanted.transactionCode);
    EXPECT_EQ(got.pcn, wanted.pcn);
    EXPECT_EQ(got.transactionCount, wanted.transactionCount);
    EXPECT_EQ(got.provider, wanted.provider);
    EXPECT_EQ(got.serviceDate, wanted.serviceDate);
    EXPECT_EQ(got.rx, wanted.rx);
    EXPECT_EQ(got.route, wanted.route);
    EXPECT_EQ(got.outcome, wanted.outcome);
    EXPECT_EQ(got.headerStatus, wanted.headerStatus);
    EXPECT_EQ(got.statuses, wanted.statuses);
    EXPECT_EQ(got.rejectCodes, wanted.rejectCodes);
    EXPECT_EQ(got.reply, wanted.reply);
    EXPECT_EQ(got.latencyMs, wanted.latencyMs);
    EXPECT_EQ(got.failedPasses, wanted.failedPasses);
    EXPECT_EQ(got.delivery, wanted.delivery);
}

TEST_F(JournalRowsTest, EveryFieldComesBackAsWritten)
{
    JournalRow row = Answered();
    Write(row);
    ExpectSameRow(Read(7), row);

    // A latency of 0 is a latency; none yet is kept as no value.
    JournalRow pending = Answered();
    pending.id = 8;
    pending.outcome = "pending";
    // -1 is how the row says there is no latency yet. It is written as NULL and read back as -1,
    // as ExpectSameRow and the query below both check.
    pending.latencyMs = -1;
    Write(pending);
    ExpectSameRow(Read(8), pending);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT latency_ms IS NULL FROM claims WHERE id = 8", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    sqlite3_finalize(statement);
}

// A row written again by a later step of its claim changes only what a later
// step can know; what the claim said when it came stays.
TEST_F(JournalRowsTest, LaterStepsRewriteOnlyTheirColumns)
{
    JournalRow first = Answered();
    first.outcome = "pending";
    first.latencyMs = -1;
    first.route = "none";
    first.delivery = "";
    Write(first);

    // Every column the claim's first step sets is given a new value here, so any of them being
    // overwritten would show in the comparison.
    JournalRow later = Answered();
    later.receivedMs = 1;
    later.source = "file";
    later.detail = "other";
    later.bin = "999999";
    later.version = "51";
    later.transactionCode = "B2";
    later.pcn = "OTHER";
    later.transactionCount = 4;
    later.provider = "0000000000";
    later.serviceDate = "20000101";
    later.rx = "9";
    later.outcome = "local";
    later.reply = "TUQ07";
    later.latencyMs = 40;
    Write(later);

    // wanted starts from first and takes only the later-step columns from later. headerStatus,
    // statuses, rejectCodes and failedPasses hold the same values in both rows, so here only
    // route, outcome, reply, latency and delivery show the update.
    JournalRow wanted = first;
    wanted.route = later.route;
    wanted.outcome = later.outcome;
    wanted.headerStatus = later.headerStatus;
    wanted.statuses = later.statuses;
    wanted.rejectCodes = later.rejectCodes;
    wanted.reply = later.reply;
    wanted.latencyMs = later.latencyMs;
    wanted.failedPasses = later.failedPasses;
    wanted.delivery = later.delivery;
    ExpectSameRow(Read(7), wanted);
}

}  // namespace
