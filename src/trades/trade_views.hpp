// Keeping the in-memory views of open trades in step with the database after
// a trade changes: the trading cache's figures and the front end's trade
// lists.
//
//   co_await trades::refresh_trade_views_after_mutation(*pool, trade_neighbours(), mint,
//                                                       "manual close", price);
//
// The trading cache and the front end are reached through TradeNeighbours.
// Nothing waits with a time limit.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trade_record.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

// Re-prices every cached open or partial trade of the mint (adding the ones
// not cached yet) and queues their figures for writing. The mint's trades are
// read on every call; a failed read changes nothing and is returned. A price
// that is not positive and finite changes nothing and succeeds.
core::Task<core::Status> update_cache_price(database_pool::DatabasePool& pool, TradeNeighbours n, std::string mint,
                                            double price);

// The same for one open or partial trade its caller holds (a sell engine's
// own copy): no read. The mint's other trades are left to the re-prices of
// the token's updates.
void update_cached_trade_price(const TradeNeighbours& n, const model::TradeRecord& trade, double price);

// Announces a stored trade to the front end as closed ("cache-trade-closed",
// with the trade as it is now). Removes nothing, and never fails: an unknown
// trade, a failed read or no application handle announce nothing.
core::Task<void> remove_trade_from_cache(database_pool::DatabasePool& pool, TradeNeighbours n,
                                         std::string trade_id);

// After a trade of `mint` changed: re-prices the cache (when the price is
// positive and finite; a failure is a warning) and, when an application
// handle is registered, refreshes the trade lists and analytics from a
// detached task. `label` names the change in warnings.
core::Task<void> refresh_trade_views_after_mutation(database_pool::DatabasePool& pool, TradeNeighbours n,
                                                    std::string mint, std::string label, double price);

}  // namespace vexarin::trades
