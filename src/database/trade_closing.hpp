// Closing trades at a sell price: one trade by id (with or without the
// caller's fee figures) or every open trade of a token.
//
//   auto n = database::close_trade_by_id_with_reason(db, id, price, core::now_millis(),
//                                                    "Manual Close (User Action)");
//
// The two closes by id run as one immediate transaction: pending take-profit
// steps are cancelled and the trade is closed together, or nothing changes.
// They refuse a trade that is already closed and fail with
// sql::NO_ROWS_ERROR for an unknown id. The token cache is asked before the
// transaction opens, so SQLite's write lock is never held while it answers.
// A step list that cannot be read counts as no steps (logged) and is left
// stored as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

// Closes one trade (open or partial) at `sell_price`: change and P&L from the
// stored buy price and amount in exact decimal (0 for a zero buy price), the
// highest change kept, remaining tokens 0, the token's score and MACD signal
// at the sell. A blank reason keeps the stored reason, or stores
// "Take Profit Completed" when there is none. Returns the rows changed (1).
core::Result<std::size_t> close_trade_by_id_with_reason(Database& db, std::string_view trade_id, double sell_price,
                                                        std::int64_t close_date, std::string_view reason);

// Closes every trade of `mint` in status "open" (partial trades stay) with
// the given snapshot text (NULL when absent). P&L and change are computed by
// SQLite from each row's buy price and amount: a zero buy price stores NULL
// for both. Steps, realized and final figures and the reason are left alone.
// Returns the ids of the trades it found open.
core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot);

// As above, trade by trade, with exact-decimal figures (also stored as
// realized and final values), the highest change as final maximum, the
// token's signals and `reason` stored exactly as given. A trade whose row
// cannot be read or whose update fails is logged and skipped; only the id
// query fails the call. Returns every id found open.
core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot_and_reason(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot, std::string_view reason);

// The caller's figures for a sale that closes a trade.
struct SaleClose {
    std::string trade_id;
    std::string close_reason;
    double sell_price = 0.0;
    double change_pct = 0.0;
    double pnl_sol = 0.0;
    double effective_sell_price = 0.0;
    double total_fees_sol = 0.0;  // stored as the trade's total fees
    double net_pnl_sol = 0.0;
    std::optional<std::string> sell_fees_breakdown;  // JSON text
    std::optional<std::string> sell_response_raw;
};

// Records the close of a sold trade with the caller's figures and fees:
// status closed at the current time, sell price, change and P&L (also as
// realized and final values), the highest change as final maximum, the close
// reason, the four sell-fee columns and the raw sell response, a sell
// snapshot of the token cache's picture and the token's signals. Pending
// steps are cancelled. After the commit a short result summary goes to
// standard output.
core::Status close_trade_sync_with_fees(Database& db, const SaleClose& sale);

}  // namespace vexarin::database
