/*
 * Repairs the radar's token cache from the database on command, in three strengths: a
 * difference-based sync, a full reload, and a database cleanup followed by a reload. The commands
 * reach the database and the loaders through MaintenanceServices, while they change and read the
 * token cache directly through the cache functions. Each returns a text for the front end, or a
 * failure with a prefix that names the step that broke. Events go out only when an app handle is
 * present, so the work itself does not depend on one.
 */
#include "radar/radar_maintenance_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "database/token_retention.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "events/radar_events.hpp"
#include "events/token_update_event.hpp"
#include "radar/token_jobs.hpp"
#include "runtime/radar_phase.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::radar {
namespace {

static const core::Logger LOG{"vexarin::radar::maintenance"};

using Answer = core::Result<std::string>;

// The cleanup has no typed operation of its own in the pool; the request is
// the write worker's, answered with the store's counts.
core::Task<core::Result<database::TokenCleanupCounts>> cleanup_to_best_tokens(database_pool::DatabasePool& pool,
                                                                               std::uint64_t keep) {
    auto task = pool.request(jobs::CleanupToBestTokens{keep});
    co_return co_await std::move(task);
}

// The fixed reason text travels with the event, so a listener can tell a removal by this sync from
// one made for another cause.
void announce_removed(const shell::AppHandle& app, const std::string& mint) {
    events::emit(app, events::cache_token_removed(mint, "force_sync_orphaned", core::now_millis()));
}

}  // namespace

MaintenanceServices production_maintenance_services(const runtime::Runtime& rt) {
    MaintenanceServices services;
    services.pool = rt.pool;
    services.rebuild = cache::production_token_rebuild(rt);
    // The runtime is captured by copy because the callback is kept and called after the reference
    // parameter has gone.
    services.reload_cache = [rt] { return cache::initialize_mem_cache_from_db(rt); };
    return services;
}

core::Task<Answer> force_cache_db_sync(std::shared_ptr<shell::AppHandle> app, MaintenanceServices services) {
    LOG.info("🔄 [FORCE-SYNC] Starting forced cache-database synchronization");
    auto pool = services.pool();
    if (!pool) co_return Answer::failure("Database pool not available");

    auto read = pool->request(jobs::GetLiveTokensData{std::nullopt});
    auto live = co_await std::move(read);
    if (!live) co_return Answer::failure("Failed to get DB tokens: " + live.error());
    // Gives up this coroutine's reference to the pool before the longer part of the sync; the
    // listing below asks services.pool() for its own. The tokens already read stay in live.
    pool.reset();
    std::unordered_set<std::string> stored;
    for (const auto& token : *live) stored.insert(token.mint);

    auto listing = cache::get_all_cached_tokens_mem(services.pool());
    const auto cached_tokens = co_await std::move(listing);
    std::unordered_set<std::string> cached;
    for (const auto& token : cached_tokens) cached.insert(token.mint);

    // Both lists are taken from this snapshot; tokens cached or removed by
    // others meanwhile are left to the next sync.
    std::vector<std::string> orphans;
    // Example: with A and B cached and B and C stored, A becomes an orphan, C is missing, and B is
    // left untouched.
    for (const auto& token : cached_tokens) {
        if (!stored.contains(token.mint)) orphans.push_back(token.mint);
    }
    std::vector<std::string> missing;
    for (const auto& token : *live) {
        if (!cached.contains(token.mint)) {
            missing.push_back(token.mint);
            cached.insert(token.mint);  // a mint listed twice is rebuilt once
        }
    }

    std::int32_t removed = 0;
    // Removal needs no database access and cannot be held up by a slow rebuild, as it runs before
    // the first one is awaited.
    for (const auto& mint : orphans) {
        cache::remove_from_mem_cache(mint);
        if (app) announce_removed(*app, mint);
        ++removed;
    }

    std::int32_t added = 0;
    for (const auto& mint : missing) {
        auto rebuild = services.rebuild(mint);
        auto fresh = co_await std::move(rebuild);
        // One token that cannot be rebuilt does not end the sync. It is left out of the cache and
        // of the count, so added may be lower than the number of missing mints.
        if (!fresh) continue;
        cache::insert_cached_token_mem(mint, *fresh);
        // The emitter holds the announcement back while the radar initialises
        // (the radar then announces the whole cache itself). The token is
        // cached either way; a failed announcement changes nothing.
        auto announce = events::emit_individual_token_update(app, *fresh);
        (void)co_await std::move(announce);
        ++added;
    }

    LOG.info("✅ [FORCE-SYNC] Removed {} orphaned, added {} missing cache entries", removed, added);
    co_return fmt::format("Sync complete: removed {} orphaned, added {} missing", removed, added);
}

core::Task<Answer> refresh_radar_cache(std::shared_ptr<shell::AppHandle> app, MaintenanceServices services) {
    // The reload has to succeed before anything is announced; on failure the command returns its
    // error and no cache_refreshed event is sent.
    auto reload = services.reload_cache();
    auto loaded = co_await std::move(reload);
    if (!loaded) co_return Answer::failure("Failed to initialize Mem cache: " + loaded.error());

    // The statistics are read after the load, so the event describes the reloaded cache.
    if (app) events::emit(*app, events::cache_refreshed(cache::get_cache_stats_mem(), core::now_millis()));
    co_return std::string("Cache refreshed successfully");
}

core::Task<Answer> cleanup_database_to_best_tokens(std::uint64_t target_count, MaintenanceServices services) {
    auto pool = services.pool();
    if (!pool) co_return Answer::failure("Database not available");

    auto cleanup = cleanup_to_best_tokens(*pool, target_count);
    auto counts = co_await std::move(cleanup);
    // The reference to the pool is dropped once the counts are in, before the reload, which
    // obtains what it needs through its own callback.
    pool.reset();
    // This return comes before the cache is cleared, so a failed cleanup leaves the cached tokens
    // as they were.
    if (!counts) co_return Answer::failure("Database cleanup failed: " + counts.error());

    // Emptied at once rather than token by token: most entries are gone anyway.
    cache::clear_mem_cache();
    auto reload = services.reload_cache();
    auto loaded = co_await std::move(reload);
    // The deletion is already done at this point, so a failed reload is only logged and the
    // command still reports the counts. The cache then lacks whatever the reload did not bring
    // back.
    if (!loaded) LOG.warn("Failed to reinitialize cache after cleanup: {}", loaded.error());

    co_return fmt::format("Smart cleanup completed: {} tokens deleted, {} remaining", counts->deleted,
                          counts->remaining);
}

void register_radar_maintenance_commands(shell::CommandRouter& router, MaintenanceServices services) {
    // The handle moves into a shared pointer and services is passed by value, so the coroutine
    // owns both and may run on after this lambda has returned.
    router.add_async("force_cache_db_sync", [services](shell::AppHandle app) {
        return force_cache_db_sync(std::make_shared<shell::AppHandle>(std::move(app)), services);
    });
    router.add_async("refresh_radar_cache", [services](shell::AppHandle app) {
        return refresh_radar_cache(std::make_shared<shell::AppHandle>(std::move(app)), services);
    });
    // The listed name is the argument key the front end sends; it supplies the lambda's single
    // parameter.
    router.add_async("cleanup_database_to_best_tokens", {"targetCount"},
                     [services](std::uint64_t target_count) {
                         return cleanup_database_to_best_tokens(target_count, services);
                     });
}

}  // namespace vexarin::radar
