/*
 * Answers three front-end commands on the token cache, each as a coroutine that the router starts
 * through a small closure. Statistics come straight from the in-memory cache, while the other two
 * reach the database through the runtime. Failures come back as error texts for the front end.
 */
#include "cache/cache_commands.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_access.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "events/cache_events.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::cache {
namespace {

core::Task<core::Json> get_cache_stats() { co_return get_cache_stats_mem(); }

// The runtime is taken by value, so the coroutine keeps its own copy across the wait.
core::Task<core::Result<std::string>> force_cache_db_synchronization(runtime::Runtime rt) {
    auto sync = force_cache_db_sync(rt.current_pool());
    auto removed = co_await std::move(sync);
    if (!removed) co_return core::Result<std::string>::failure("Cache-DB sync failed: " + removed.error());
    co_return fmt::format("Cache-DB sync complete: removed {} orphaned tokens", *removed);
}

// Tells the front end to reload its token list; the cache stays as it is.
core::Task<core::Result<std::uint64_t>> force_radar_sync(runtime::Runtime rt) {
    auto find = rt.owned_pool();
    auto pool = co_await std::move(find);
    if (!pool) co_return core::Result<std::uint64_t>::failure("App not initialized");
    // The whole list of mints is read, but only its length is used.
    auto read = pool->request(database_pool::ListMetadataMints{});
    auto mints = co_await std::move(read);
    if (!mints) co_return core::Result<std::uint64_t>::failure("Failed to force radar sync: " + mints.error());
    const std::uint64_t count = mints->size();
    // Without an application handle the event is skipped and the count is still answered.
    if (auto app = rt.current_app_handle()) {
        events::emit(*app, events::cache_force_refresh(count, core::now_millis()));
    }
    co_return count;
}

}  // namespace

void register_cache_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    router.add_async("get_cache_stats", [] { return get_cache_stats(); });
    // The closure copies the runtime, because the reference passed to this function may be gone
    // when the command runs.
    router.add_async("force_cache_db_synchronization", [rt] { return force_cache_db_synchronization(rt); });
    router.add_async("force_radar_sync", [rt] { return force_radar_sync(rt); });
}

}  // namespace vexarin::cache
