// What removing stored trades reaches beyond the pool: the application handle,
// the event emitters that refresh the trade and analytics views, the
// statistics of simulated fee calculations and the sell engine of an open
// simulated trade. Those subsystems plug their functions in here (app/ fills
// in the pool lookup and the handle from the runtime); an empty member is
// skipped as if it had succeeded, so the commands work (without the refresh)
// before they exist.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

using ViewEmitter = std::function<core::Task<core::Status>(std::shared_ptr<shell::AppHandle>)>;

struct DeletionNeighbours {
    // The shared pool for a command; null answers "Database not available".
    database_pool::PoolLookup pool;
    // The registered application handle, or null.
    std::function<std::shared_ptr<shell::AppHandle>()> app_handle;
    // "trades-update" with its companions, and "analytics-update".
    ViewEmitter emit_trades_update;
    ViewEmitter emit_analytics_update;
    // Sets every counter and total of the simulated fee statistics to zero.
    std::function<void()> reset_simulation_fee_stats;
    // Stops the sell engine watching the trade; an error keeps the trade.
    std::function<core::Task<core::Status>(std::string trade_id)> stop_sell_engine;
};

}  // namespace vexarin::trades
