// `get_unified_stats`: the unified statistics of the current trading mode
// (balances/unified_stats.hpp) as one JSON object in the record's key order.
// Errors: "Database not available" when no pool is found, otherwise the
// calculation's error text unchanged.
#pragma once

#include "balances/unified_stats.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "model/unified_stats.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

struct UnifiedStatsCommandServices {
    database_pool::PoolLookup pool;  // the application object's pool
    UnifiedStatsSources sources;
};

core::Task<core::Result<model::UnifiedStats>> get_unified_stats(const UnifiedStatsCommandServices& services);

void register_unified_stats_command(shell::CommandRouter& router, UnifiedStatsCommandServices services);

}  // namespace vexarin::balances
