// The layout of raw_transactions, the feed-trade table that every token read
// scans: rows are clustered by (mint, timestamp) in a WITHOUT ROWID table, so
// "the newest trades of one mint" is one contiguous range instead of one
// random page per row. The signature stays unique: INSERT OR REPLACE still
// replaces the row with the same signature.
//
// Files made before the clustering hold a rowid table; the schema set-up
// rebuilds it once, inside one transaction.
#pragma once

#include <SQLiteCpp/Database.h>

#include <array>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/sql.hpp"

namespace vexarin::database::schema {

// Every column in table order, with its declaration.
inline constexpr std::array<sql::ColumnAddition, 15> RAW_TRANSACTION_COLUMNS{{
    {"signature", "TEXT NOT NULL UNIQUE"},
    {"mint", "TEXT NOT NULL"},
    {"trader_public_key", "TEXT NOT NULL"},
    {"tx_type", "TEXT NOT NULL"},
    {"token_amount", "REAL NOT NULL"},
    {"sol_amount", "REAL NOT NULL"},
    {"v_tokens_in_bonding_curve", "REAL NOT NULL"},
    {"v_sol_in_bonding_curve", "REAL NOT NULL"},
    {"price", "REAL NOT NULL"},
    {"market_cap_sol", "REAL NOT NULL"},
    {"pool", "TEXT NOT NULL"},
    {"timestamp", "INTEGER NOT NULL"},
    {"inserted_at", "INTEGER DEFAULT (strftime('%s', 'now') * 1000)"},
    {"comprehensive_score", "REAL"},
    {"block", "INTEGER"},
}};

// The table's lookup index besides its key: by time (the all-mints readers
// and the time-based cleanups). Lookups by mint, and by mint and time, use
// the key itself; the separate indexes older files have for them only slow
// every insert down and are dropped.
inline constexpr std::array<const char*, 3> RAW_TRANSACTION_INDEXES{
    "CREATE INDEX IF NOT EXISTS idx_raw_transactions_timestamp ON raw_transactions(timestamp)",
    "DROP INDEX IF EXISTS idx_raw_transactions_mint",
    "DROP INDEX IF EXISTS idx_raw_transactions_mint_timestamp",
};

// "CREATE TABLE IF NOT EXISTS raw_transactions (…) WITHOUT ROWID" with every
// column.
std::string raw_transactions_create_statement();

// Whether raw_transactions exists as a rowid table (the older layout).
core::Result<bool> raw_transactions_has_rowid_layout(SQLite::Database& db);

// Rebuilds a rowid raw_transactions into the clustered layout: the columns it
// has (in table order), every row, then the indexes; all in one transaction,
// so a failure leaves the table as it was. Nothing happens when the table is
// already clustered or missing. A table with a column this code does not know
// is left alone (its data would not survive the copy) and reported.
core::Status cluster_raw_transactions(SQLite::Database& db);

}  // namespace vexarin::database::schema
