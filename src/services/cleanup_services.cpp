/*
 * Fills the set of callbacks through which the cleanups reach the configuration directory, the
 * cache load, the token rebuild and the candle manager.
 */
#include "services/cleanup_services.hpp"

#include <utility>

#include "cache/cache_load.hpp"
#include "cache/candle_manager.hpp"
#include "core/config_dir.hpp"

namespace vexarin::services {
namespace {

core::Task<std::optional<std::size_t>> sweep_candle_trackers() {
    auto manager = cache::candle_manager().get();
    // Nothing means there was no manager to ask, which differs from a sweep that dropped 0.
    if (!manager) co_return std::nullopt;
    auto sweep = manager->cleanup_orphaned_candles();
    co_return co_await std::move(sweep);
}

}  // namespace

CleanupServices production_cleanup_services(const runtime::Runtime& rt,
                                            std::function<std::optional<std::int64_t>()> app_start) {
    CleanupServices s;
    s.rt = rt;
    s.app_start = std::move(app_start);
    s.config_dir = [] { return core::get_config_dir(); };
    // Captures the runtime by value, because the callback can be called after the caller's
    // reference has ended.
    s.reload_cache = [rt] { return cache::initialize_mem_cache_from_db(rt); };
    s.rebuild = cache::production_token_rebuild(rt);
    s.cleanup_orphaned_candles = [] { return sweep_candle_trackers(); };
    return s;
}

}  // namespace vexarin::services
