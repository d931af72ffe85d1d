// `get_live_pnl_stats`: the realised, unrealised and total P&L, keys in byte
// order:
//
//   {timestamp, total_pnl, total_realized_pnl, total_unrealized_pnl}
//
// With a realtime balance manager, its snapshot's figures (the current mode's,
// on the one definition of snapshot_calculation.hpp); without one, the sums of
// the current mode's trades read by the database at the moment of the call
// (database/pnl_summary.hpp: in real mode net of the failed swaps' fees too),
// total_pnl being realised + unrealised of that read. Errors: the snapshot's error; "Database not available"; the pool's
// own error text, unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "balances/realtime_balance.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/pnl_summary.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

struct LivePnlServices {
    // The application object's pool after a bounded wait; null when none.
    database_pool::PoolLookup pool;
    // The realtime balance manager, whose snapshot holds the figures; null when none runs.
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;
    std::function<std::int64_t()> now_millis;
};

// The sums, read on the pool's read worker.
core::Task<core::Result<database::PnlSummary>> get_pnl_summary(database_pool::DatabasePool& pool);

core::Task<core::Result<core::Json>> get_live_pnl_stats(const LivePnlServices& services);

void register_live_pnl_command(shell::CommandRouter& router, LivePnlServices services);

}  // namespace vexarin::balances
