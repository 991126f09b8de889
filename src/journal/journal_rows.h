#pragma once
#include "journal/claim_journal.h"

#include <sqlite3.h>

// The journal's table, shared by the writer and the readers.

// Creates the table and its index when missing. Every claim is one row;
// "received_ms" serves today's counts and the listings by time, the id the
// newest rows. Pending rows are looked for once, at start, by a scan: an
// index of them cost every claim two more writes.
inline constexpr const char* kJournalSchema =
    "CREATE TABLE IF NOT EXISTS claims ("
    " id INTEGER PRIMARY KEY,"
    " received_ms INTEGER NOT NULL,"
    " source TEXT NOT NULL,"
    " detail TEXT NOT NULL,"
    " bin TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " transaction_code TEXT NOT NULL,"
    " pcn TEXT NOT NULL,"
    " transaction_count INTEGER NOT NULL,"
    " provider TEXT NOT NULL,"
    " service_date TEXT NOT NULL,"
    " rx TEXT NOT NULL,"
    " route TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " header_status TEXT NOT NULL,"
    " statuses TEXT NOT NULL,"
    " reject_codes TEXT NOT NULL,"
    " reply TEXT NOT NULL,"
    " latency_ms INTEGER,"
    " failed_passes INTEGER NOT NULL,"
    " delivery TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS claims_received ON claims(received_ms);"
    "DROP INDEX IF EXISTS claims_pending;";

inline constexpr const char* kJournalColumns =
    "id, received_ms, source, detail, bin, version, transaction_code, pcn, transaction_count, provider, "
    "service_date, rx, route, outcome, header_status, statuses, reject_codes, reply, latency_ms, "
    "failed_passes, delivery";

// The columns a row's later steps change, set from an insert that met the
// row already written.
inline constexpr const char* kJournalLaterColumns =
    "route = excluded.route, outcome = excluded.outcome, header_status = excluded.header_status, "
    "statuses = excluded.statuses, reject_codes = excluded.reject_codes, reply = excluded.reply, "
    "latency_ms = excluded.latency_ms, failed_passes = excluded.failed_passes, delivery = excluded.delivery";

// Binds the row to parameters 1.. in the order of kJournalColumns. The row
// must outlive the statement's next step.
void BindJournalRow(sqlite3_stmt* statement, const JournalRow& row);

// The row a statement selecting kJournalColumns stands on.
JournalRow ReadJournalRow(sqlite3_stmt* statement);

// Whether an SQLite result code says the file is damaged (not merely busy or
// full): such a file is set aside.
inline bool IsDamageCode(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}
