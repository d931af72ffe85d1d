/*
 * Builds the unified statistics' dependencies from the runtime; the command's set embeds the plain
 * sources.
 */
#include "app/stats_wiring.hpp"

#include "app/state.hpp"

namespace vexarin::app {

balances::UnifiedStatsSources production_unified_stats_sources(const runtime::Runtime& rt) {
    balances::UnifiedStatsSources s;
    // Looked up at each call, so a manager registered after this wiring is still found.
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.now_millis = rt.now_millis;
    return s;
}

balances::UnifiedStatsCommandServices production_unified_stats_command_services(const runtime::Runtime& rt) {
    balances::UnifiedStatsCommandServices s;
    s.pool = rt.owned_pool;
    s.sources = production_unified_stats_sources(rt);
    return s;
}

}  // namespace vexarin::app
