// Read queries on the trades table: the full list, open trades, one trade,
// closed trades (by age, by page, counted), and the mints and ids that
// other parts act on. Each is synchronous on the database's connection,
// writes nothing and returns SQLite's error unchanged; a row that cannot be
// read fails the whole query (no partial lists).
//
// "Open" always means status "open" or "partial".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {

// Every open, partial and closed trade, in the order of sort_trade_list
// (database/trade_list.hpp), read with the list's own stricter row reader.
core::Result<std::vector<model::TradeRecord>> list_trades(Database& db);

// Open trades, newest opening first.
core::Result<std::vector<model::TradeRecord>> get_open_trades(Database& db);

// The trade with that id; nullopt when there is none.
core::Result<std::optional<model::TradeRecord>> get_trade_by_id(Database& db, std::string_view id);

// The row number SQLite keeps for the trade with that id (what the writing
// connection's row hook names); nullopt when there is none.
core::Result<std::optional<std::int64_t>> get_trade_row_number(Database& db, std::string_view id);

// Closed trades, newest close first. With an age limit of d days only those
// closed after now - d days (a trade without close date is left out then).
core::Result<std::vector<model::TradeRecord>> get_closed_trades(Database& db, std::optional<std::int32_t> max_age_days);

// Number of open trades; an error when it does not fit 32 bits.
core::Result<std::int32_t> get_open_trades_count(Database& db);


// The mints of the open trades of one mode, each once, in text order.
core::Result<std::vector<std::string>> get_open_trade_mints(Database& db, model::TradeMode mode);

// The open trades of one mint, newest opening first.
core::Result<std::vector<model::TradeRecord>> get_open_trades_for_token(Database& db, std::string_view mint);

// ---------------------------------------------------------------- closed trades by mode
// A mode narrows to trades whose mode column equals it exactly; without one
// every closed trade counts.

// Prints its "[DB-COUNT]" trace lines to standard output.
core::Result<std::int64_t> get_closed_trades_count_filtered(Database& db, std::optional<std::string_view> mode);

// Page `page` (from 0) of `page_size` closed trades, newest close first:
// LIMIT page_size OFFSET page × page_size. A page whose offset or size does
// not fit a signed 64-bit integer is empty. Logs one "[DB-CLOSED-TRADE-ALL]"
// line per trade at info level.
core::Result<std::vector<model::TradeRecord>> get_closed_trades_paginated_filtered(Database& db, std::uint64_t page,
                                                                            std::uint64_t page_size,
                                                                            std::optional<std::string_view> mode);

}  // namespace vexarin::database
