// Exempting a trade from automatic selling: `toggle_auto_sell_forbidden
// {tradeId, forbidden}`. Set, the trade's sell engine leaves it alone (stop
// loss, take profit, strategy exits) and only a manual close sells it;
// cleared, the engine may close it again. Only the flag is stored, for a
// trade of any status; no event follows.
//
//   auto done = co_await manual::toggle_auto_sell_forbidden(pool_lookup, id, true);
//
// Errors: "Database pool not available", "Trade not found", "Failed to
// update auto_sell_forbidden: {e}" (e: "Database pool disconnected",
// "Database operation cancelled", "Set auto sell forbidden failed: {e}").
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::manual {

core::Task<core::Status> toggle_auto_sell_forbidden(const database_pool::PoolLookup& pool, std::string trade_id,
                                                    bool forbidden);

}  // namespace vexarin::manual
