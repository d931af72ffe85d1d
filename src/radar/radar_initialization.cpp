// The start sequence of the radar. The two flags are the only coordination:
// runtime::radar_initialization_in_progress() is claimed by compare-and-swap,
// so two starts can never both initialise, and radar_initialization_completed()
// is set before the claim is given back. No lock is held across any call here.
#include "radar/radar_initialization.hpp"

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>
#include <utility>

#include "core/wall_clock.hpp"
#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "core/process_state.hpp"
#include "core/log.hpp"
#include "events/radar_events.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/metadata_cache_sync.hpp"
#include "radar/cached_tokens.hpp"
#include "radar/emit_all_cached_tokens.hpp"
#include "radar/live_updates.hpp"
#include "radar/live_updates_events.hpp"
#include "radar/periodic_cleanup_seam.hpp"
#include "radar/radar_initialization_loop.hpp"
#include "radar/transaction_processing.hpp"
#include "runtime/pool_wait.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::radar {

std::atomic<bool>& radar_initialization_completed() {
    struct Cell {
        std::atomic<bool> completed{false};
    };
    return core::state<Cell>().completed;
}

namespace {

const core::Logger LOG{"vexarin::radar"};

using AppPtr = std::shared_ptr<shell::AppHandle>;

// Holds the initialisation flag for one initialisation and gives it back
// however the initialisation ends, a thrown exception or a destroyed task
// included.
class InitializationClaim {
public:
    InitializationClaim() = default;
    InitializationClaim(const InitializationClaim&) = delete;
    InitializationClaim& operator=(const InitializationClaim&) = delete;
    ~InitializationClaim() {
        // Trades held meanwhile go to the radar with the feed's next trade.
        if (held_) runtime::held_radar_trades().end();
    }

    bool try_claim() {
        bool expected = false;
        held_ = runtime::radar_initialization_in_progress().compare_exchange_strong(expected, true);
        return held_;
    }

    // Gives the claim back without a word (a start that found the radar
    // initialised after all).
    void give_back() {
        runtime::held_radar_trades().end();
        held_ = false;
    }

    // Marks the radar initialised when the initialisation succeeded, then
    // takes the feed trades held meanwhile into the radar and gives the claim
    // back in the same step as the hold is found empty. Each batch only goes
    // into the trade windows, which costs far less than the feed takes to
    // send it, so the hold runs dry however fast the feed is; a rebuild per
    // trade would let it refill for as long as the feed outpaces the rebuilds.
    // The tokens the batches touched are rebuilt once each afterwards, before
    // the whole cache is sent.
    core::Task<void> finish(bool succeeded, const RadarStartServices& services) {
        if (succeeded) {
            radar_initialization_completed().store(true);
            LOG.info("✅ [COMPLETED] Radar initialization marked as COMPLETED - no more full scans needed");
        }
        std::optional<TradeBatch> taken;
        if (services.held_trade_steps) taken.emplace(services.held_trade_steps());
        std::size_t handed = 0;
        for (;;) {
            std::vector<model::RawTransaction> batch = runtime::held_radar_trades().take_or_end();
            if (batch.empty()) break;
            handed += batch.size();
            if (!taken) continue;
            for (auto& trade : batch) taken->add(std::move(trade));
        }
        held_ = false;
        LOG.info("🔓 [INIT-END] Radar initialization complete - events UNBLOCKED");
        if (taken) {
            auto rebuilding = taken->rebuild();
            co_await std::move(rebuilding);
        }
        if (handed > 0) LOG.info("📥 [INIT-END] {} feed trades stored during initialization taken into the cache", handed);
    }

private:
    bool held_ = false;
};

std::int64_t now_of(const RadarStartServices& services) {
    return services.now_ms ? services.now_ms() : core::now_millis();
}

core::Task<core::Result<std::string>> answer_already_running(AppPtr app, RadarStartServices services) {
    LOG.info("✅ [ALREADY-READY] Radar already initialized, returning existing data");
    auto emitting = services.emit_all(std::move(app));
    auto sent = co_await std::move(emitting);
    if (!sent) LOG.warn("❌ Failed to re-emit cached tokens: {}", sent.error());
    co_return std::string(ALREADY_RUNNING_TEXT);
}

// Everything between claiming and giving back the flag.
core::Task<core::Status> initialize(AppPtr app, RadarStartServices services) {
    auto syncing = services.sync_feed_sets();
    co_await std::move(syncing);

    LOG.info("🔥 [INIT-STEP-1] Starting INITIAL SCAN from database");
    auto loading = services.load_cache();
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return loaded;

    LOG.info("🔄 [INIT-STEP-1.5] Running cache-database synchronization");
    auto dropping = services.drop_orphans();
    auto dropped = co_await std::move(dropping);
    if (dropped) {
        LOG.info("✅ [INIT-STEP-1.5] Cache-DB sync complete: removed {} orphaned tokens", *dropped);
    } else {
        LOG.warn("⚠️ [INIT-STEP-1.5] Cache-DB sync warning: {}", dropped.error());
    }
    LOG.info("✅ [INIT-STEP-2] Database cleanup completed during scan");

    LOG.info("📡 [INIT-STEP-3] Emitting cleanup completion signal");
    auto cleaned = emit_radar_event(app, events::cleanup_completed(now_of(services)));
    if (!cleaned) LOG.warn("❌ Failed to emit cleanup completion signal: {}", cleaned.error());

    LOG.info("📡 [INIT-STEP-3.5] Emitting scan completion signal");
    auto listing = services.cached_tokens();
    auto tokens = co_await std::move(listing);
    const std::uint64_t count = tokens ? tokens->size() : 0;
    auto scanned = emit_radar_event(app, events::scan_completed(count, now_of(services)));
    if (!scanned) LOG.warn("❌ Failed to emit scan completion signal: {}", scanned.error());

    LOG.info("✅ [INIT-STEP-4] Cache already loaded from scan - no need to reload!");
    LOG.info("📊 [INIT] Cache stats after complete initialization: {}", core::dump_json(services.cache_stats()));
    co_return core::Status::success();
}

core::Task<bool> pool_within_wait(runtime::Runtime rt) {
    if (rt.current_pool()) co_return true;
    LOG.info("⏳ [INIT-WAIT] Database pool not registered yet - radar start waits for it (at most {} s)",
             RADAR_POOL_WAIT.count());
    auto waiting = runtime::wait_for_pool(std::move(rt), RADAR_POOL_WAIT);
    const runtime::PoolPtr pool = co_await std::move(waiting);
    if (pool) LOG.info("✅ [INIT-WAIT] Database pool registered - radar start goes on");
    co_return pool != nullptr;
}

}  // namespace

RadarStartServices production_radar_start_services(const runtime::Runtime& rt) {
    RadarStartServices s;
    s.pool_registered = [rt] { return pool_within_wait(rt); };
    s.sync_feed_sets = [rt] { return sync_metadata_cache_with_mem_tokens(rt.current_pool()); };
    s.load_cache = [rt] { return cache::initialize_mem_cache_from_db(rt); };
    s.drop_orphans = [rt] { return cache::force_cache_db_sync(rt.current_pool()); };
    s.cached_tokens = [rt] { return get_cached_tokens(rt); };
    s.emit_all = [rt](AppPtr app) { return emit_all_cached_tokens(std::move(app), rt); };
    s.cache_stats = [] { return cache::get_cache_stats_mem(); };
    s.start_cleanup = [] { start_periodic_unified_cleanup(); };
    s.held_trade_steps = [rt] {
        return std::make_shared<const TransactionProcessingServices>(production_transaction_processing_services(rt));
    };
    s.live_update = [rt](AppPtr app) { return process_live_updates(std::move(app), rt); };
    s.now_ms = rt.now_millis;
    s.clock = rt.clock;
    return s;
}

core::Task<core::Result<std::string>> start_radar_live_updates(AppPtr app, RadarStartServices services) {
    if (radar_initialization_completed().load()) {
        auto answering = answer_already_running(std::move(app), std::move(services));
        co_return co_await std::move(answering);
    }
    if (services.pool_registered) {
        auto waiting = services.pool_registered();
        if (!co_await std::move(waiting)) {
            LOG.warn("❌ [INIT-WAIT] Database pool not available after {} s - radar not started",
                     RADAR_POOL_WAIT.count());
            co_return core::Result<std::string>::failure(std::string(POOL_MISSING_TEXT));
        }
    }
    InitializationClaim claim;
    if (!claim.try_claim()) {
        LOG.warn("🚫 [INIT-BLOCK] Radar start blocked - initialization already in progress");
        co_return core::Result<std::string>::failure(std::string(IN_PROGRESS_TEXT));
    }
    if (radar_initialization_completed().load()) {
        // Another start finished between the two looks.
        claim.give_back();
        auto answering = answer_already_running(std::move(app), std::move(services));
        co_return co_await std::move(answering);
    }
    LOG.info("🔒 [INIT-START] Starting radar initialization - events BLOCKED");

    auto initializing = initialize(app, services);
    auto initialized = co_await std::move(initializing);
    auto finishing = claim.finish(initialized.ok(), services);
    co_await std::move(finishing);
    if (!initialized) co_return core::Result<std::string>::failure(initialized.error());

    LOG.info("📡 [FINAL-EMIT] Emitting all cached tokens for radar display");
    auto emitting = services.emit_all(app);
    auto sent = co_await std::move(emitting);
    if (!sent) LOG.warn("❌ [FINAL-EMIT] Failed to emit tokens: {}", sent.error());

    services.start_cleanup();

    if (app) {
        spawn_live_update_loop(app->executor(), std::make_shared<shell::AppHandle>(*app), services.live_update,
                               *services.clock);
    } else {
        LOG.warn("❌ [LIVE-UPDATE] No application handle - live update loop not started");
    }
    co_return std::string(STARTED_TEXT);
}

core::Task<void> sync_metadata_cache_with_mem_tokens(std::shared_ptr<database_pool::DatabasePool> pool) {
    LOG.info("🔄 [SYNC] Synchronizing metadata cache with Mem tokens");
    auto listing = cache::get_all_cached_tokens_mem(pool);
    const auto tokens = co_await std::move(listing);
    std::unordered_set<std::string> seen;
    for (const auto& token : tokens) {
        if (!seen.insert(token.mint).second) continue;
        auto adding = feed::add_token_to_metadata_cache(token.mint);
        co_await std::move(adding);
    }
    LOG.info("✅ [SYNC] Added {} Mem tokens to metadata cache", seen.size());

    auto syncing = feed::sync_metadata_cache_with_db(std::move(pool));
    auto synced = co_await std::move(syncing);
    if (!synced) LOG.warn("⚠️ [SYNC] Failed to sync with database metadata: {}", synced.error());
}

void register_radar_init_commands(shell::CommandRouter& router, RadarStartServices services) {
    router.add_async("start_radar_live_updates", [services = std::move(services)](shell::AppHandle app) {
        return start_radar_live_updates(std::make_shared<shell::AppHandle>(std::move(app)), services);
    });
}

}  // namespace vexarin::radar
