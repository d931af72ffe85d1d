// A stored trade row to a model::TradeRecord. Every query that returns whole trades
// selects TRADE_COLUMNS in this order (by name, optionally prefixed with a
// table alias) and hands each row to build_trade_record_from_row, which reads
// by position: the order is part of the contract. A selection may stop early
// (the trading-cache loader takes the first TRADE_CACHE_COLUMN_COUNT); a
// position not selected reads like an unreadable optional column.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/row_cells.hpp"
#include "model/trade_record.hpp"

namespace SQLite {
class Statement;
}

namespace vexarin::database {

inline constexpr std::array<std::string_view, 45> TRADE_COLUMNS = {
    "id",                          // 0
    "mint",                        // 1
    "symbol",                      // 2
    "name",                        // 3
    "amount_sol",                  // 4
    "buy_price",                   // 5
    "sell_price",                  // 6
    "open_date",                   // 7
    "close_date",                  // 8
    "status",                      // 9
    "mode",                        // 10
    "signature",                   // 11
    "max_change_pct",              // 12
    "auto",                        // 13
    "auto_sell_forbidden",         // 14
    "strategy",                    // 15
    "image",                       // 16
    "current_price",               // 17
    "change_pct",                  // 18
    "pnl",                         // 19
    "buy_snapshot",                // 20
    "sell_snapshot",               // 21
    "take_profit_mode",            // 22
    "original_token_amount",       // 23
    "remaining_token_amount",      // 24
    "total_sold_sol",              // 25
    "steps_json",                  // 26
    "realized_pnl",                // 27
    "final_change_pct",            // 28
    "final_pnl",                   // 29
    "final_max_change_pct",        // 30
    "token_image_url",             // 31
    "comprehensive_score_at_buy",  // 32
    "comprehensive_score_at_sell", // 33
    "macd_signal_at_buy",          // 34
    "macd_signal_at_sell",         // 35
    "close_reason",                // 36
    "buy_fees_breakdown",          // 37
    "sell_fees_breakdown",         // 38
    "effective_buy_price",         // 39
    "effective_sell_price",        // 40
    "total_fees_sol",              // 41
    "net_pnl",                     // 42
    "buy_response_raw",            // 43
    "sell_response_raw",           // 44
};

// The trading-cache loader selects positions 0 to 42 only.
inline constexpr std::size_t TRADE_CACHE_COLUMN_COUNT = 43;

// The first `count` columns joined by ", " for a SELECT list, each prefixed
// with "{alias}." when an alias is given: "id, mint, …" or "t.id, t.mint, …".
std::string trade_column_list(std::string_view alias = {}, std::size_t count = TRADE_COLUMNS.size());

// Row to record. Required columns (positions 0 to 16, then 20 and 21) fail
// the row with the read error of the first one that cannot be read; every
// other column falls back silently: current_price and effective_buy_price to
// buy_price, net_pnl to pnl, take_profit_mode to "sell_all", other numbers to
// 0, optional values to empty, steps_json to no steps.
// comprehensive_score is comprehensive_score_at_sell (0 when empty),
// macd_signal a copy of macd_signal_at_sell, isExpanded false.
core::Result<model::TradeRecord> trade_record_from_cells(const RowCells& row);

// The same on the current row of a stepped statement.
core::Result<model::TradeRecord> build_trade_record_from_row(const SQLite::Statement& row);

}  // namespace vexarin::database
