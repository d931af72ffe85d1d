#include "app/startup.hpp"

#include <utility>

#include "app/app_creation.hpp"
#include "app/feed_wiring.hpp"
#include "app/state.hpp"
#include "app/time_sync.hpp"
#include "core/log.hpp"
#include "database/rugpull_archive.hpp"
#include "feed/metadata_fetcher.hpp"
#include "feed/rugpull_detector.hpp"
#include "radar/periodic_cleanup_seam.hpp"
#include "runtime/orphan_tracker.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

const core::Logger LOG{"vexarin::app::startup"};

// The registered object's archive; the object's lock is waited for as long
// as periodic work may (100 ms).
core::Task<std::shared_ptr<database::RugPullArchive>> registered_archive(core::Clock* clock) {
    SharedApp app = state::get_app_clone();
    if (!app) co_return nullptr;
    auto guard = co_await app->try_lock_for(100ms, *clock);
    if (!guard) co_return nullptr;
    std::shared_ptr<database::RugPullArchive> archive = (*guard)->rugpulls_db;
    co_return archive;
}

}  // namespace

core::Task<void> start_up(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt, bool setup_pending,
                          TransitionTimings timings) {
    LOG.info("🚀 Starting app initialization...");
    announce_feed_status(app);
    // Clock synchronisation first: every timestamp after it is corrected.
    asio::co_spawn(rt.executor, run_time_sync(app), asio::detached);
    auto tracker = runtime::initialize_orphan_tracker(rt.executor, *rt.clock);
    if (tracker) {
        LOG.info("✅ OrphanTracker initialized with periodic cleanup");
    } else {
        LOG.error("❌ OrphanTracker initialization failed: {}", tracker.error());
    }
    // Metadata of new tokens: HELIUS_URL and QUICKNODE_URL of settings.conf,
    // else of the environment.
    feed::install_metadata_fetcher(metadata_fetcher_config());

    if (setup_pending) {
        // The page shows the setup wizard; setup_application starts the object
        // on the database the user chooses. The process still records that it
        // runs.
        ensure_activity_heartbeat(rt.executor, *rt.clock);
        LOG.info("⏳ [SETUP] First-run setup pending - the application starts on the database the setup chooses");
    } else {
        auto initialized = co_await init_app_internal(production_app_services(rt));
        if (initialized) {
            LOG.info("✅ Legacy app initialization completed");
        } else {
            LOG.error("❌ Legacy app initialization failed: {}", initialized.error());
        }
    }

    LOG.info("🧹 Starting periodic cleanup system...");
    radar::start_periodic_unified_cleanup();
    LOG.info("✅ Periodic cleanup system started successfully");

    LOG.info("🚨 Starting rug pull detection system...");
    feed::start_rug_pull_detector(
        rt.executor, production_rug_pull_detector_services(rt, [clock = rt.clock] { return registered_archive(clock); }));
    LOG.info("✅ Rug pull detection system started successfully");

    LOG.info("🔄 Transitioning to main window immediately...");
    auto transition = co_await handle_window_transition_safely(app, *rt.clock, timings);
    if (transition) {
        LOG.info("✅ Main window shown - InitializationScreen will handle loading");
    } else {
        LOG.error("❌ Window transition failed: {}", transition.error());
    }
}

}  // namespace vexarin::app
