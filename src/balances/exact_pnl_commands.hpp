// How close the stored P&L estimates of closed trades are to the exact P&L
// that the trades' own swap results give.
//
//   get_exact_pnl_for_trade {tradeId} -> the report below, in this key order:
//     trade_id, has_exact_data, exact_pnl_sol, exact_pnl_pct,
//     estimated_pnl_sol, estimated_pnl_pct, sol_spent, sol_received,
//     difference_pct (missing or non-finite values are null)
//   analyze_pnl_accuracy -> {average_difference_pct, max_difference_pct,
//     max_difference_trade_id, total_closed_trades, with_exact_data,
//     without_exact_data}
//
// A closed trade whose swap results are missing or unreadable is not an
// error: the report says has_exact_data false, the analysis counts it under
// without_exact_data.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

inline constexpr std::string_view DATABASE_NOT_INITIALIZED = "Database not initialized";

// Where the commands find the pool; null answers "Database not initialized".
using PoolSource = std::function<core::Task<std::shared_ptr<database_pool::DatabasePool>>()>;

// Errors: "Database not initialized", "Failed to get trade: {e}",
// "Trade not found", "Trade is not closed yet".
core::Task<core::Result<core::OrderedJson>> get_exact_pnl_for_trade(std::string trade_id, PoolSource pool);

// Errors: "Database not initialized", "Failed to list trades: {e}".
core::Task<core::Result<core::Json>> analyze_pnl_accuracy(PoolSource pool);

// Registers both commands on `pool` (app/ gives it the application object's).
void register_exact_pnl_commands(shell::CommandRouter& router, PoolSource pool);

}  // namespace vexarin::balances
