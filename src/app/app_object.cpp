/*
 * Builds the application object and sets it running. create_vexarin_app opens the pool, the
 * database and the archive, then adds the feed client, the balance service and the SOL price feed,
 * mostly through the functions in AppServices, which production_app_services fills with the real
 * ones. start_vexarin_app then takes the finished object through balance start, cleanup and token
 * sync before it spawns the lasting background tasks. A failed open of any of the three stores
 * ends the creation, whereas the start has success as its only result. The caller must register
 * the object after the start.
 */
#include "app/app_object.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "app/background_tasks.hpp"
#include "app/balance_startup.hpp"
#include "app/balance_wiring.hpp"
#include "app/chain_wiring.hpp"
#include "app/feed_wiring.hpp"
#include "app/helius_row_masking.hpp"
#include "app/initial_loading_state.hpp"
#include "app/pool_registry.hpp"
#include "app/pool_wiring.hpp"
#include "app/startup_jobs.hpp"
#include "app/state.hpp"
#include "app/sync_checker.hpp"
#include "app/wallet_wiring.hpp"
#include "cache/sol_price_seam.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/rugpull_archive.hpp"
#include "database_pool/pool.hpp"
#include "feed/feed_client.hpp"
#include "feed/feed_supervisor.hpp"
#include "feed/metadata_cache_sync.hpp"
#include "shell/app_handle.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

const core::Logger LOG{"vexarin::app"};

constexpr auto kTradingSystemDelay = 2s;

// One "Loading Database" step of the dialog; nothing without a handle.
void progress(const AppServices& services, const char* details) {
    auto handle = services.rt.current_app_handle();
    if (!handle) return;
    InitialLoadingStateEvent step;
    step.phase = 1;
    step.message = "Loading Database";
    step.details = details;
    emit_loading_step(*handle, step);
}

// Runs detached, so the start function and the handle are held by value in the coroutine. The
// clock is only a reference and has to outlive the delay.
core::Task<void> start_trading_system_later(TradingSystemStart start, std::shared_ptr<shell::AppHandle> handle,
                                            core::Clock& clock) {
    co_await clock.sleep_for(kTradingSystemDelay);
    co_await start(std::move(handle));
}

// The start-up purge of tokens that never traded, on the write queue.
core::Task<void> cleanup_tokens_without_history(std::shared_ptr<database_pool::DatabasePool> pool) {
    // A missing pool or a failed request only logs a warning, so the start goes on with the orphan
    // tokens still stored.
    if (!pool) {
        LOG.warn("⚠️ [STARTUP-PHASE1] Failed to cleanup orphan tokens: Database pool not available");
        co_return;
    }
    database_pool::RequestFailureTexts texts;
    texts.refused = "Failed to send cleanup tokens without history operation";
    texts.dropped = "Cleanup tokens without history operation receive failed";
    auto task = pool->request(jobs::CleanupTokensWithoutHistoryOnStartup{}, texts);
    auto deleted = co_await std::move(task);
    if (!deleted) {
        LOG.warn("⚠️ [STARTUP-PHASE1] Failed to cleanup orphan tokens: {}", deleted.error());
    } else if (*deleted > 0) {
        LOG.info("✅ [STARTUP-PHASE1] Cleanup completed: {} orphan tokens deleted", *deleted);
    } else {
        LOG.info("✅ [STARTUP-PHASE1] No orphan tokens found - database is clean");
    }
}

// The feed follows every token stored before, from its first message on,
// whether or not a page ever opens: a restarted agent watches the prices of
// its open trades by itself. The process's periodic synchronisation keeps
// the sets in line from then on; the page's initialize_anti_spam_cache later
// rebuilds them the same way and shares that one task.
core::Task<void> follow_stored_tokens(std::shared_ptr<database_pool::DatabasePool> pool, runtime::Runtime rt) {
    auto syncing = feed::sync_metadata_cache_with_db(std::move(pool));
    const core::Status synced = co_await std::move(syncing);
    // The result decides only which line is logged; the periodic synchronisation below is spawned
    // either way.
    if (synced) {
        LOG.info("✅ [STARTUP] The feed follows every stored token");
    } else {
        LOG.warn("⚠️ [STARTUP] Stored tokens not followed yet: {} - the periodic synchronisation tries again",
                 synced.error());
    }
    (void)feed::spawn_metadata_cache_sync(rt.executor, rt);
}

}  // namespace

// The functions stored here are called later, so those that need rt capture a copy and not the
// reference. read_config is left as AppServices sets it up.
AppServices production_app_services(const runtime::Runtime& rt) {
    AppServices s;
    s.rt = rt;
    s.open_pool = [rt](const std::filesystem::path& path) {
        return open_shared_pool(path, production_pool_services(rt));
    };
    s.open_app_database =
        [](const std::filesystem::path& path) -> core::Result<std::shared_ptr<core::Mutex<database::Database>>> {
        // Each call opens a new database object and wraps it in a mutex, so its users have to lock
        // it before they touch it.
        database::OpenOptions options;
        auto db = database::Database::open(path, options);
        if (!db) return db.take_error();
        return std::make_shared<core::Mutex<database::Database>>(std::move(*db));
    };
    s.open_archive = []() -> core::Result<std::shared_ptr<database::RugPullArchive>> {
        auto archive = database::RugPullsDatabase::open();
        if (!archive) return archive.take_error();
        return std::shared_ptr<database::RugPullArchive>(std::move(*archive));
    };
    s.make_feed_client = [rt](std::string url, std::shared_ptr<database_pool::DatabasePool> pool) {
        feed::FeedClientOptions options;
        options.clock = rt.clock;
        // The queue has to be made before the return below moves the pool away; the other way
        // round it would be given an empty pointer.
        auto queue = make_feed_message_queue(pool, rt);
        return std::make_shared<feed::FeedClient>(std::move(url), std::move(pool), std::move(queue), options);
    };
    s.open_sol_price_feed = [rt](const AppConfig& config) { return open_sol_price_feed(rt, config); };
    return s;
}

core::Task<core::Result<VexarinApp>> create_vexarin_app(const AppServices& services) {
    VexarinApp app;
    // The settings are read once and kept in the object. The steps below take the database path
    // and the feed address from this snapshot, so a later edit of the file does not reach them.
    app.app_config = services.read_config();

    progress(services, "Creating database pool...");
    auto pool = services.open_pool(app.app_config.database_url);
    // An early return here or below drops the partly built object and, with it, its own hold on
    // what was opened so far.
    if (!pool) co_return pool.take_error();
    app.db_pool = std::move(*pool);
    // Before any page can read the row.
    auto masking = mask_older_helius_row(*app.db_pool);
    co_await std::move(masking);

    // Opens the same path as the pool, as a separate object next to it.
    auto own = services.open_app_database(app.app_config.database_url);
    if (!own) co_return own.take_error();
    app.app_database = std::move(*own);

    core::console("🔧 [APP-INIT] Initializing rug pulls database...");
    auto archive = services.open_archive();
    // This error gets a prefix naming the archive, while the pool's and the database's errors are
    // passed on unchanged.
    if (!archive) {
        core::console("❌ [APP-INIT] Failed to initialize rug pulls database: {}", archive.error());
        co_return core::Error{"Rug pulls database initialization failed: " + archive.error()};
    }
    core::console("✅ [APP-INIT] Rug pulls database initialized successfully");
    app.rugpulls_db = std::move(*archive);
    LOG.info("✅ [APP-INIT] Rug pulls database initialized - permanent archive ready");

    progress(services, "Initializing trading client...");
    progress(services, "Setting up WebSocket connections...");
    // Only built and stored here. start_vexarin_app takes it out again and hands it to the
    // supervisor, once the stored tokens have been synchronised.
    app.websocket_client = services.make_feed_client(app.app_config.websocket_url, app.db_pool);

    progress(services, "Initializing balance service...");
    auto ledger = initialize_balance_service_robust(app.db_pool, services);
    app.balance_service = co_await std::move(ledger);
    // The opener is optional. Without one, a default-built BinanceWebSocket fills the field, so
    // the price source set below still gets an object.
    app.binance_ws = services.open_sol_price_feed ? services.open_sol_price_feed(app.app_config)
                                                  : std::make_shared<wallet::BinanceWebSocket>();
    // The newest object's feed prices the token rebuilds.
    cache::set_sol_usd_price_source(app.binance_ws);
    co_return app;
}

core::Task<core::Status> start_vexarin_app(VexarinApp& app, std::shared_ptr<shell::AppHandle> handle,
                                           const AppServices& services) {
    const runtime::Runtime& rt = services.rt;
    // The ledger probe and the saved public key come first, so start_realtime_balance finds both
    // steps done.
    auto probing_ledger = ensure_balance_service(app, services);
    co_await std::move(probing_ledger);
    restore_saved_public_key();
    auto balance = start_realtime_balance(app, handle, rt, production_real_balance_init_services(rt));
    co_await std::move(balance);

    LOG.info("🚀 [STARTUP] Starting initialization WITH dialog");
    start_initialization();
    LOG.info("🧹 [STARTUP-PHASE1] Entering cleanup phase");
    start_cleanup_phase();
    // Awaited, as is the unified cleanup after it, so complete_initialization is not called while
    // either is still running.
    co_await cleanup_tokens_without_history(app.db_pool);
    // The cleanup is an optional hook: an empty function means none is registered, and the phase
    // goes on without it.
    if (auto unified = startup_unified_cleanup()) {
        co_await unified();
    } else {
        LOG.info("ℹ️ [STARTUP-PHASE1] Unified start-up cleanup not registered - skipped");
    }
    LOG.info("💾 [STARTUP-PHASE2] Cache loading will be handled by start_radar_live_updates");
    // Called before the token sync and the feed, so the loading state does not wait for them.
    complete_initialization();

    app.shutdown_tx.emplace(SHUTDOWN_CHANNEL_CAPACITY);

    // Must finish before the supervisor gets the client. Swapped, the first feed messages could
    // arrive before the stored tokens are followed.
    auto following = follow_stored_tokens(app.db_pool, rt);
    co_await std::move(following);
    // The exchange leaves the object's field null, so the client passes to the supervisor and is
    // no longer reachable through the object. With no client, no supervisor is spawned.
    if (std::shared_ptr<feed::FeedClient> client = std::exchange(app.websocket_client, nullptr)) {
        feed::spawn_feed_supervisor(rt.executor, feed::supervised(std::move(client)), *rt.clock);
    }

    // The lambda asks the registry each time it is called. create_start_register registers the
    // object only after this function returns, so the task can begin while the answer is still
    // false.
    asio::co_spawn(rt.executor, run_database_stats_task(handle, rt, [] { return state::get_app_clone() != nullptr; }),
                   asio::detached);
    asio::co_spawn(rt.executor, run_radar_heartbeat(handle, rt), asio::detached);
    spawn_cache_db_sync_checker(rt);
    // An empty start function means that no trading system is registered, which is logged and not
    // treated as an error. Otherwise the detached task waits two seconds first, so this function
    // returns without waiting for trading.
    if (auto trading = trading_system_start()) {
        asio::co_spawn(rt.executor, start_trading_system_later(std::move(trading), handle, *rt.clock),
                       asio::detached);
    } else {
        LOG.info("ℹ️ [APP-INIT] Trading system not part of this build yet - skipped");
    }
    co_return core::Status::success();
}

}  // namespace vexarin::app
