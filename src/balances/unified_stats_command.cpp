/*
 * Answers the "get_unified_stats" command by looking up the pool and handing it to
 * calculate_unified_stats. get_unified_stats only borrows its services, so the registered handler
 * goes through a wrapper coroutine that owns a share of them.
 */
#include "balances/unified_stats_command.hpp"

#include <memory>
#include <string>
#include <utility>

#include "database_pool/pool.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {

core::Task<core::Result<model::UnifiedStats>> get_unified_stats(const UnifiedStatsCommandServices& services) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (services.pool) {
        auto lookup = services.pool();
        pool = co_await std::move(lookup);
    }
    // Catches both an unset lookup and one that answers null, before the calculation dereferences
    // the pool.
    if (!pool) co_return core::Error{std::string(database_pool::DATABASE_NOT_AVAILABLE)};
    auto calculation = calculate_unified_stats(std::move(pool), services.sources);
    co_return co_await std::move(calculation);
}

namespace {

// The command's services stay in this frame until the answer is in.
core::Task<core::Result<model::UnifiedStats>> get_unified_stats_holding(
    std::shared_ptr<const UnifiedStatsCommandServices> services) {
    auto answer = get_unified_stats(*services);
    co_return co_await std::move(answer);
}

}  // namespace

void register_unified_stats_command(shell::CommandRouter& router, UnifiedStatsCommandServices services) {
    auto s = std::make_shared<const UnifiedStatsCommandServices>(std::move(services));
    // Each call copies the shared_ptr into the wrapper's frame, so a pending answer does not need
    // the handler.
    router.add_async("get_unified_stats", [s]() { return get_unified_stats_holding(s); });
}

}  // namespace vexarin::balances
