// The full trade list the front end shows: its own column order, a row
// reader stricter than the shared one, and the list order.
//
// Row reader: the standard trade columns, except that close_reason moves in
// front of realized_pnl (LIST_TRADE_COLUMN_ORDER); each column read as its
// InList mark in database/trade_columns.hpp says. Unlike build_trade_record_from_row
// it refuses a NULL take_profit_mode, original_token_amount,
// remaining_token_amount, total_sold_sol or realized_pnl, and any value of
// the wrong kind in a column that has a NULL fallback; NULL current_price,
// change_pct, pnl, effective_sell_price and total_fees_sol read as 0, NULL
// effective_buy_price as the buy price, NULL net_pnl as the P&L. The fee
// breakdowns are the only columns that quietly drop a value of another kind.
// Steps that do not read as a step list give no steps, as everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/row_cells.hpp"
#include "database/trade_columns.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

// The list's selection order: the columns of TRADE_COLUMN_TABLE with
// close_reason in front of realized_pnl. A read error names the position in
// this order. Each entry is an index into the table.
inline constexpr std::array<std::size_t, TRADE_COLUMN_TABLE.size()> LIST_TRADE_COLUMN_ORDER = [] {
    constexpr auto index_of = [](std::string_view name) {
        std::size_t i = 0;
        while (TRADE_COLUMN_TABLE[i].name != name) ++i;
        return i;
    };
    const std::size_t close_reason = index_of("close_reason");
    const std::size_t realized_pnl = index_of("realized_pnl");
    std::array<std::size_t, TRADE_COLUMN_TABLE.size()> order{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == close_reason) continue;
        if (i == realized_pnl) order[out++] = close_reason;
        order[out++] = i;
    }
    return order;
}();

// One row selected in LIST_TRADE_COLUMN_ORDER; the error of the first
// column (by position) that cannot be read.
core::Result<model::TradeRecord> list_trade_record_from_cells(const RowCells& row);

// Stable sort: "open" first, then "partial", then every other status; open
// and partial trades newest opening first, the rest newest close first (no
// close date counts as 0, so it comes last); equal trades keep their order.
// Afterwards every trade whose status is not "closed" carries no score and
// no MACD signal: those describe the moment of the sale.
void sort_trade_list(std::vector<model::TradeRecord>& trades);

}  // namespace vexarin::database
