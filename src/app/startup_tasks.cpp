#include "app/startup_tasks.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "app/startup_jobs.hpp"
#include "app/window_close.hpp"
#include "core/config_dir.hpp"
#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "trades/trade_neighbours.hpp"
#include "shell/app_handle.hpp"
#include "shell/window_host.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

const core::Logger LOG{"vexarin::app::startup"};

// On a busy machine the splash's web page may not have drawn anything after
// its grace: closing it then would have shown an empty box. It stays until
// its page reports a paint, within a bounded time.
core::Task<void> wait_for_splash_paint(shell::WindowHost& windows, core::Clock& clock,
                                       const TransitionTimings& timings) {
    auto splash = windows.window(shell::kSplashWindow);
    if (!splash || splash->closed || splash->painted) co_return;
    LOG.info("⏳ Waiting for the splash page to paint...");
    const auto give_up = clock.deadline_after(timings.splash_paint_limit);
    while (clock.now() < give_up) {
        co_await clock.sleep_for(timings.splash_paint_poll);
        splash = windows.window(shell::kSplashWindow);
        if (!splash || splash->closed) co_return;
        if (splash->painted) {
            co_await clock.sleep_for(timings.after_late_paint);
            co_return;
        }
    }
    LOG.warn("⚠️ Splash page did not paint within {} ms - closing it anyway", timings.splash_paint_limit.count());
}

}  // namespace

core::Task<void> run_activity_heartbeat(core::Clock& clock, std::function<core::Status()> write) {
    core::Interval every(clock, ACTIVITY_HEARTBEAT_PERIOD);
    for (;;) {
        co_await every.tick();
        (void)write();  // a failed write is retried on the next tick
    }
}

bool ensure_activity_heartbeat(const core::Executor& executor, core::Clock& clock) {
    struct Started {
        std::atomic<bool> flag{false};
    };
    if (core::state<Started>().flag.exchange(true)) return false;
    asio::co_spawn(executor, run_activity_heartbeat(clock, [] { return core::save_activity_timestamp(); }),
                   asio::detached);
    return true;
}

core::Task<void> run_maintenance_sweep(runtime::Runtime rt) {
    core::Interval every(*rt.clock, MAINTENANCE_SWEEP_PERIOD);
    for (;;) {
        co_await every.tick();
        if (auto pool = rt.current_pool()) {
            auto updated = co_await database_pool::update_buy_sell_metrics_1m(*pool);
            if (!updated) core::console_error("📊 Buy/sell metrics update failed: {}", updated.error());
        }
    }
}

core::Task<void> run_startup_trade_repair(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt) {
    if (auto pool = rt.current_pool()) {
        auto task = pool->request(jobs::CleanupOrphanedTradesAtStartup{});
        auto swept = co_await std::move(task);
        if (!swept) {
            LOG.warn("⚠️ [STARTUP] Failed to cleanup orphaned trades: {}", swept.error());
        } else if (swept->closed > 0) {
            LOG.info("🧹 [STARTUP] Auto-closed {} orphaned trades across {} tokens", swept->closed,
                     swept->mints.size());
        } else {
            LOG.info("✅ [STARTUP] No orphaned trades found - all open trades have valid tokens");
        }
    } else {
        LOG.warn("⚠️ [STARTUP] Database pool not available for orphaned trades cleanup");
    }
    co_await rt.clock->sleep_for(1s);
    // The trade lists' refresher comes with the trade events; without it the
    // lists load when the page asks for them.
    const trades::TradeNeighbours neighbours = trades::trade_neighbours();
    if (app && neighbours.events.emit_trades_update) (void)co_await neighbours.events.emit_trades_update(app);
}

core::Task<core::Status> handle_window_transition_safely(std::shared_ptr<shell::AppHandle> app, core::Clock& clock,
                                                         TransitionTimings timings) {
    LOG.info("🔄 Starting safe window transition...");
    LOG.info("⏳ Allowing splashscreen animation to complete...");
    co_await clock.sleep_for(timings.splash_grace);

    shell::WindowHost& windows = app->windows();
    co_await wait_for_splash_paint(windows, clock, timings);
    const auto splash = windows.window(shell::kSplashWindow);
    if (!splash || splash->closed) {
        LOG.warn("⚠️ Splashscreen window not found");
    } else {
        LOG.info("🎬 Closing splashscreen...");
        // The splash makes way for the main window: not the user closing the agent.
        expect_programmatic_close(shell::kSplashWindow);
        if (auto closed = windows.close(shell::kSplashWindow); closed) {
            LOG.info("✅ Splashscreen closed successfully");
        } else {
            forget_programmatic_close(shell::kSplashWindow);
            LOG.warn("⚠️ Failed to close splashscreen: {}", closed.error());
        }
    }
    co_await clock.sleep_for(timings.before_show);

    const auto main = windows.window(shell::kMainWindow);
    if (!main || main->closed) {
        const std::string error = "Main window not found during transition";
        LOG.error("❌ {}", error);
        co_return core::Status::failure(error);
    }
    LOG.info("🖼️ Configuring main window...");
    if (auto shown = windows.show(shell::kMainWindow); !shown) {
        LOG.error("❌ Failed to show main window: {}", shown.error());
        co_return core::Status::failure("Failed to show main window: " + shown.error());
    }
    LOG.info("✅ Main window shown");
    co_await clock.sleep_for(timings.before_maximize);

    if (auto maximized = windows.maximize(shell::kMainWindow); maximized) {
        LOG.info("✅ Main window maximized");
    } else {
        LOG.warn("⚠️ Failed to maximize main window: {}", maximized.error());
    }
    (void)windows.unminimize(shell::kMainWindow);
    for (int attempt = 1; attempt <= timings.focus_attempts; ++attempt) {
        auto focused = windows.set_focus(shell::kMainWindow);
        if (focused) {
            LOG.info("✅ Main window focused on attempt {}", attempt);
            break;
        }
        LOG.warn("⚠️ Focus attempt {} failed: {}", attempt, focused.error());
        if (attempt < timings.focus_attempts) co_await clock.sleep_for(timings.between_focus);
    }
    LOG.info("🎉 Window transition completed successfully!");
    co_return core::Status::success();
}

}  // namespace vexarin::app
