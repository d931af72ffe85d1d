// The unified statistics plugged into the running system: the registered
// realtime balance manager for the current balance and the runtime's clock;
// the command finds the application object's pool.
//
//   auto stats = co_await balances::calculate_unified_stats(pool, production_unified_stats_sources(rt));
#pragma once

#include "balances/unified_stats.hpp"
#include "balances/unified_stats_command.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::app {

balances::UnifiedStatsSources production_unified_stats_sources(const runtime::Runtime& rt);

balances::UnifiedStatsCommandServices production_unified_stats_command_services(const runtime::Runtime& rt);

}  // namespace vexarin::app
