// Writing a trade's changing figures from a whole record, removing a trade,
// and closing in one pass the open trades whose tokens are no longer watched.
// None opens a transaction: each statement commits by itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

inline constexpr std::string_view AUTO_CLOSE_RADAR_REASON = "auto_closed_radar_inactive";

// Writes sell_price, close_date (NULL when absent), status, pnl, change_pct,
// realized_pnl, remaining_token_amount, total_sold_sol and the steps of the
// row with the record's id; no other column. An id without a row is success.
core::Status update_trade_record(Database& db, const model::TradeRecord& trade);

// The number of rows deleted: 1, or 0 when no trade has the id.
core::Result<std::uint64_t> delete_trade_by_id(Database& db, std::string_view trade_id);

// Closes every open or partial trade whose mint is not in `keep_mints`
// (an empty list keeps none) with the reason "auto_closed_radar_inactive",
// the current time and pnl = amount_sol / buy_price × current_price −
// amount_sol (0 for a zero buy price). Returns the ids it closed. Every row is
// read before the first is closed, so an unreadable row fails the call with
// nothing written; a failing close ends the pass with its error, the trades
// closed before it staying closed. A trade closed meanwhile by another
// connection is left as that close wrote it.
core::Result<std::vector<std::string>> auto_close_blocked_trades(Database& db,
                                                                 const std::vector<std::string>& keep_mints);

}  // namespace vexarin::database
