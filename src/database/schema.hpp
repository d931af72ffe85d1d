// The main database's tables outside the configuration: feed transactions,
// token metadata, trades, named JSON documents and one-minute token features,
// with their late columns and indexes. Used by the opening procedure.
#pragma once

#include <SQLiteCpp/Database.h>

#include "core/result.hpp"

namespace vexarin::database::schema {

// Creates the tables that are missing and adds the late columns that older
// files lack. A table that cannot be created fails the call.
core::Status create_data_tables(SQLite::Database& db);

// The seven lookup indexes, each created when missing.
core::Status create_indexes(SQLite::Database& db);

// Late columns of tables created elsewhere or by older versions: the
// feed-transaction columns, the trailing-stop settings of the global row and
// the trades' realised P&L. Never fails.
void add_performance_columns(SQLite::Database& db);

// The trades' strategy column. Fails only when it is missing and cannot be
// added (for example when there is no trades table).
core::Status add_strategy_column(SQLite::Database& db);

}  // namespace vexarin::database::schema
