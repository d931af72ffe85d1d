// A stored trade row to a model::TradeRecord. Every query that returns whole trades
// selects TRADE_COLUMNS (database/trade_columns.hpp) in their order (by name,
// optionally prefixed with a table alias) and hands each row to
// build_trade_record_from_row, which reads by position: the order is part of
// the contract. A selection may stop early
// (the trading-cache loader takes the first TRADE_CACHE_COLUMN_COUNT); a
// position not selected reads like an unreadable optional column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/row_cells.hpp"
#include "database/trade_columns.hpp"
#include "model/trade_record.hpp"

namespace SQLite {
class Statement;
}

namespace vexarin::database {

// The trading-cache loader selects positions 0 to 42 only.
inline constexpr std::size_t TRADE_CACHE_COLUMN_COUNT = 43;

// The first `count` columns joined by ", " for a SELECT list, each prefixed
// with "{alias}." when an alias is given: "id, mint, …" or "t.id, t.mint, …".
std::string trade_column_list(std::string_view alias = {}, std::size_t count = TRADE_COLUMNS.size());

// Row to record, by the table's Required and Fallback marks. Required
// columns (positions 0 to 16, then 20 and 21) fail the row with the read
// error of the first one that cannot be read; every other column falls back
// silently: current_price and effective_buy_price to
// buy_price, net_pnl to pnl, take_profit_mode to "sell_all", other numbers to
// 0, optional values to empty, steps_json to no steps.
// comprehensive_score is comprehensive_score_at_sell (0 when empty),
// macd_signal a copy of macd_signal_at_sell, isExpanded false.
core::Result<model::TradeRecord> trade_record_from_cells(const RowCells& row);

// The same on the current row of a stepped statement.
core::Result<model::TradeRecord> build_trade_record_from_row(const SQLite::Statement& row);

}  // namespace vexarin::database
