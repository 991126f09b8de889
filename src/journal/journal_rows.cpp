/*
 * Moves a JournalRow into and out of SQLite statements by position. BindJournalRow fills
 * parameters 1 to 21 in the order of kJournalColumns, for the writer's insert or upsert.
 * ReadJournalRow reads columns 0 to 20 of a select of that same list. A new column must go to the
 * same place in the schema, both column lists and both functions. A latency below zero is stored
 * as NULL and comes back as -1.
 */
#include "journal/journal_rows.h"

namespace {

// The row outlives the statement's step: SQLite need not copy its texts.
void BindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_STATIC keeps SQLite from copying, so the string's buffer must stay alive and
    // unchanged until the statement is stepped. Passing the size binds the whole string, with no
    // search for a terminating zero.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt* statement, int index)
{
    // A NULL column gives a null pointer and becomes an empty string. The pointer is only valid
    // until the next step, so it is copied into a std::string here.
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

void BindJournalRow(sqlite3_stmt* statement, const JournalRow& row)
{
    sqlite3_bind_int64(statement, 1, row.id);
    sqlite3_bind_int64(statement, 2, row.receivedMs);
    BindText(statement, 3, row.source);
    BindText(statement, 4, row.detail);
    BindText(statement, 5, row.bin);
    BindText(statement, 6, row.version);
    BindText(statement, 7, row.transactionCode);
    BindText(statement, 8, row.pcn);
    sqlite3_bind_int(statement, 9, row.transactionCount);
    BindText(statement, 10, row.provider);
    BindText(statement, 11, row.serviceDate);
    BindText(statement, 12, row.rx);
    BindText(statement, 13, row.route);
    BindText(statement, 14, row.outcome);
    BindText(statement, 15, row.headerStatus);
    BindText(statement, 16, row.statuses);
    BindText(statement, 17, row.rejectCodes);
    BindText(statement, 18, row.reply);
    // Any negative latency is written as NULL, the only nullable column. ReadJournalRow turns NULL
    // back into -1, so a row bound with -5 reads back with -1.
    if (row.latencyMs >= 0)
        sqlite3_bind_int64(statement, 19, row.latencyMs);
    else
        sqlite3_bind_null(statement, 19);
    sqlite3_bind_int(statement, 20, row.failedPasses);
    BindText(statement, 21, row.delivery);
}

JournalRow ReadJournalRow(sqlite3_stmt* statement)
{
    JournalRow row;
    row.id = sqlite3_column_int64(statement, 0);
    row.receivedMs = sqlite3_column_int64(statement, 1);
    row.source = ColumnText(statement, 2);
    row.detail = ColumnText(statement, 3);
    row.bin = ColumnText(statement, 4);
    row.version = ColumnText(statement, 5);
    row.transactionCode = ColumnText(statement, 6);
    row.pcn = ColumnText(statement, 7);
    row.transactionCount = sqlite3_column_int(statement, 8);
    row.provider = ColumnText(statement, 9);
    row.serviceDate = ColumnText(statement, 10);
    row.rx = ColumnText(statement, 11);
    row.route = ColumnText(statement, 12);
    row.outcome = ColumnText(statement, 13);
    row.headerStatus = ColumnText(statement, 14);
    row.statuses = ColumnText(statement, 15);
    row.rejectCodes = ColumnText(statement, 16);
    row.reply = ColumnText(statement, 17);
    // The type is checked first because sqlite3_column_int64 reads NULL as 0, which would look
    // like a measured latency of 0 ms.
    row.latencyMs = sqlite3_column_type(statement, 18) == SQLITE_NULL ? -1 : sqlite3_column_int64(statement, 18);
    row.failedPasses = sqlite3_column_int(statement, 19);
    row.delivery = ColumnText(statement, 20);
    return row;
}
