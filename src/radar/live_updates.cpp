// The radar's ten-second cycle. It takes no lock of its own and awaits every
// database call with nothing held: the token cache, the pool's queues and the
// event hub bring their own short locks.
//
// The cached list is read before the live list. A token that a feed trade
// puts into the cache after the first read is then either in neither list or
// only in the live one (rebuilt again, harmless); it can never look cached
// but not live, which would make it an orphan and get its data deleted.
#include "radar/live_updates.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "events/radar_events.hpp"
#include "radar/live_updates_events.hpp"
#include "radar/live_updates_services.hpp"
#include "radar/token_jobs.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

using model::LiveTokenData;
using TokenList = std::vector<LiveTokenData>;
using MintSet = std::unordered_set<std::string>;

std::int64_t now_of(const LiveUpdateServices& services) {
    return services.runtime.now_millis ? services.runtime.now_millis() : core::now_millis();
}

MintSet mint_set(const TokenList& tokens) {
    MintSet mints;
    mints.reserve(tokens.size());
    for (const auto& t : tokens) mints.insert(t.mint);
    return mints;
}

// The mints of `tokens` that `other` lacks, each once, in the order of
// `tokens` (so events and logs follow the lists' order).
std::vector<std::string> mints_missing_from(const TokenList& tokens, const MintSet& other) {
    std::vector<std::string> out;
    MintSet seen;
    for (const auto& t : tokens) {
        if (other.contains(t.mint) || !seen.insert(t.mint).second) continue;
        out.push_back(t.mint);
    }
    return out;
}

// The orphans leave the cache and the front end hears of each.
void drop_orphans_from_cache(const std::vector<std::string>& orphans, const std::shared_ptr<shell::AppHandle>& app,
                             const LiveUpdateServices& services) {
    if (orphans.empty()) return;
    LOG.warn("🧹 [CACHE-CLEANUP] Found {} orphaned cache entries not in DB, removing...", orphans.size());
    for (const auto& mint : orphans) {
        cache::remove_from_mem_cache(mint);
        auto sent = emit_radar_event(
            app, events::cache_token_removed(mint, "orphaned_cache_entry_cleanup", now_of(services)));
        if (!sent) LOG.warn("❌ Failed to emit orphaned removal event for {}: {}", core::short_id(mint), sent.error());
    }
    LOG.info("✅ [CACHE-CLEANUP] Removed {} orphaned cache entries", orphans.size());
}

// The live tokens the cache lacks, rebuilt and cached; the ones added.
core::Task<TokenList> add_new_tokens(std::vector<std::string> fresh, LiveUpdateServices services) {
    TokenList updated;
    for (auto& mint : fresh) {
        core::Result<LiveTokenData> rebuilt = core::Result<LiveTokenData>::failure("Token rebuild not available");
        if (services.rebuild) {
            auto rebuilding = services.rebuild(mint);
            rebuilt = co_await std::move(rebuilding);
        }
        if (!rebuilt) {
            LOG.warn("❌ Failed to add new token {}: {}", core::short_id(mint), rebuilt.error());
            continue;
        }
        cache::insert_cached_token_mem(mint, *rebuilt);
        updated.push_back(std::move(*rebuilt));
    }
    co_return updated;
}

// One mint that was cached but is no longer live: its stored data deleted,
// out of the cache, announced through the registered handle.
core::Task<void> retire_token(std::string mint, std::shared_ptr<database_pool::DatabasePool> pool,
                              LiveUpdateServices services) {
    // Whether it traded again and its deletion are one request on the write
    // worker, one transaction: a feed trade queued before it has been stored
    // when it runs and keeps the token; none can land between the two.
    const std::int64_t since =
        core::checked_sub(now_of(services), LIVE_WINDOW_MS).value_or(std::numeric_limits<std::int64_t>::min());
    auto retiring = pool->request(jobs::RetireIdleToken{mint, since});
    auto retired = co_await std::move(retiring);
    if (retired && retired->kept) {
        LOG.info("🔄 [LIVE-UPDATE] Token {} traded again within 24 hours - kept", core::short_id(mint));
        co_return;
    }

    cache::remove_from_mem_cache(mint);  // already gone unless re-cached meanwhile
    if (auto registered = services.runtime.current_app_handle()) {
        auto sent = emit_radar_event(
            registered, events::cache_token_removed(mint, "process_live_updates_removed", now_of(services)));
        if (sent) {
            LOG.info("📡 Emitted cache-token-removed for {}", core::short_id(mint));
        } else {
            LOG.warn("❌ Failed to emit token removal event for {}: {}", core::short_id(mint), sent.error());
        }
    }
    // A failed deletion is rolled back whole: the stored data stays.
    if (!retired) LOG.warn("❌ Failed to delete token {} from database: {}", core::short_id(mint), retired.error());
}

// The database counts, after a successful cache update.
core::Task<void> emit_database_counts(std::shared_ptr<shell::AppHandle> app, LiveUpdateServices services) {
    auto pool = services.runtime.current_pool();
    if (!pool) co_return;
    auto reading = pool->request(database_pool::GetTokenStats{});
    auto stats = co_await std::move(reading);
    if (!stats) co_return;  // silent: the next change sends the counts again
    const core::Json cache_stats = cache::get_cache_stats_mem();
    const core::Json entry_count = cache_stats.value("entry_count", core::Json(0));
    auto sent = emit_radar_event(app, events::database_stats_after_live_update(*stats, entry_count, now_of(services)));
    if (sent) {
        LOG.info("✅ [DB-SYNC] DB stats emitted: {} tokens, {} transactions", stats->total_tokens,
                 stats->total_transactions);
    } else {
        LOG.warn("❌ Failed to emit DB stats sync: {}", sent.error());
    }
}

}  // namespace

LiveUpdateServices production_live_update_services(const runtime::Runtime& rt) {
    LiveUpdateServices services;
    services.runtime = rt;
    services.rebuild = cache::production_token_rebuild(rt);
    return services;
}

core::Task<core::Status> process_live_updates(std::shared_ptr<shell::AppHandle> app, const runtime::Runtime& rt) {
    return process_live_updates(std::move(app), production_live_update_services(rt));
}

core::Task<core::Status> process_live_updates(std::shared_ptr<shell::AppHandle> app, LiveUpdateServices services) {
    auto pool = services.runtime.current_pool();
    if (!pool) co_return core::Status::failure("Database pool not available");

    auto listing = cache::get_all_cached_tokens_mem(pool);
    const TokenList cached = co_await std::move(listing);
    auto reading = pool->request(jobs::GetLiveTokensData{std::nullopt});
    auto live = co_await std::move(reading);
    if (!live) co_return core::Status::failure("Failed to get all tokens: " + live.error());

    const MintSet live_mints = mint_set(*live);
    const MintSet cached_mints = mint_set(cached);
    const std::vector<std::string> removed = mints_missing_from(cached, live_mints);
    bool changed = false;

    drop_orphans_from_cache(removed, app, services);

    auto adding = add_new_tokens(mints_missing_from(*live, cached_mints), services);
    const TokenList updated = co_await std::move(adding);
    if (!updated.empty()) changed = true;

    // One token at a time: each deletion is answered before the next is queued.
    for (const auto& mint : removed) {
        auto retiring = retire_token(mint, pool, services);
        co_await std::move(retiring);
        changed = true;
    }

    if (!changed) co_return core::Status::success();

    auto relisting = cache::get_all_cached_tokens_mem(pool);
    const TokenList now_cached = co_await std::move(relisting);
    if (now_cached.empty() && updated.empty()) co_return core::Status::success();
    auto sent = emit_radar_event(app, events::cache_tokens_updated(now_cached, updated, now_of(services)));
    if (!sent) {
        LOG.warn("❌ [LIVE-UPDATE] Failed to emit cache update: {}", sent.error());
        co_return core::Status::success();
    }
    LOG.info("✅ [LIVE-UPDATE] Cache update emitted successfully with {} tokens", now_cached.size());

    auto counting = emit_database_counts(app, services);
    co_await std::move(counting);
    co_return core::Status::success();
}

}  // namespace vexarin::radar
