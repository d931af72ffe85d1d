// The full trade list the front end shows: its own column order, a row
// reader stricter than the shared one, and the list order.
//
// Row reader: the standard trade columns, except that close_reason moves in
// front of realized_pnl (LIST_TRADE_COLUMNS). Unlike build_trade_record_from_row
// it refuses a NULL take_profit_mode, original_token_amount,
// remaining_token_amount, total_sold_sol or realized_pnl, and any value of
// the wrong kind in a column that has a NULL fallback; NULL current_price,
// change_pct, pnl, effective_sell_price and total_fees_sol read as 0, NULL
// effective_buy_price as the buy price, NULL net_pnl as the P&L. The fee
// breakdowns are the only columns that quietly drop a value of another kind.
// Steps that do not read as a step list give no steps, as everywhere.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/row_cells.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

inline constexpr std::array<std::string_view, 45> LIST_TRADE_COLUMNS = {
    "id", "mint", "symbol", "name", "amount_sol", "buy_price", "sell_price", "open_date", "close_date", "status",
    "mode", "signature", "max_change_pct", "auto", "auto_sell_forbidden", "strategy", "image", "current_price",
    "change_pct", "pnl", "buy_snapshot", "sell_snapshot", "take_profit_mode", "original_token_amount",
    "remaining_token_amount", "total_sold_sol", "steps_json",
    "close_reason",  // 27: here, not after the MACD signals
    "realized_pnl", "final_change_pct", "final_pnl", "final_max_change_pct", "token_image_url",
    "comprehensive_score_at_buy", "comprehensive_score_at_sell", "macd_signal_at_buy", "macd_signal_at_sell",
    "buy_fees_breakdown", "sell_fees_breakdown", "effective_buy_price", "effective_sell_price", "total_fees_sol",
    "net_pnl", "buy_response_raw", "sell_response_raw",
};

// One row selected in LIST_TRADE_COLUMNS order; the error of the first
// column (by position) that cannot be read.
core::Result<model::TradeRecord> list_trade_record_from_cells(const RowCells& row);

// Stable sort: "open" first, then "partial", then every other status; open
// and partial trades newest opening first, the rest newest close first (no
// close date counts as 0, so it comes last); equal trades keep their order.
// Afterwards every trade whose status is not "closed" carries no score and
// no MACD signal: those describe the moment of the sale.
void sort_trade_list(std::vector<model::TradeRecord>& trades);

}  // namespace vexarin::database
