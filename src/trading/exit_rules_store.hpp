// The exit rules' own write through the database pool: the live figures of an
// open trade when no rule sold it. The pool's failures are "Database pool
// disconnected" and "Database operation cancelled".
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trading {

// Stores the current price and change of an open or partial trade, its pnl
// (amount × change / 100) and its highest change; a closed or unknown trade
// is left alone. Joins the group commit of the writes queued beside it. The
// write leaves a sell engine's copy of the trade current (trade_state.hpp):
// the engine applies the same figures to it (apply_live_figures).
core::Task<core::Status> update_trade_current_price_in_db(database_pool::DatabasePool& pool, std::string trade_id,
                                                          double price, double change_pct);

}  // namespace vexarin::trading
