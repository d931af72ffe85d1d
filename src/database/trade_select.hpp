// Running the trade store's SELECTs: binding values to ?1, ?2 … and turning
// result rows into TradeRecords. Shared by the query files of this folder.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/sql_value.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

// Binds params[i] to ?{i+1}. Throws SQLiteCpp's exception, like the
// statement's own calls; callers catch.
void bind_values(SQLite::Statement& statement, std::span<const SqlValue> params);

// Runs one SELECT of trade columns in TRADE_COLUMNS order (the whole list, or
// its first positions) and maps every row with build_trade_record_from_row,
// in the statement's order. The first row that fails ends the query with its
// error; no partial list comes back.
core::Result<std::vector<model::TradeRecord>> select_trades(Database& db, const std::string& sql,
                                                     std::span<const SqlValue> params = {});

}  // namespace vexarin::database
