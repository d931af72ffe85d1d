#include "app/background_tasks.hpp"

#include <mutex>
#include <utility>

#include "core/interval.hpp"
#include "core/process_state.hpp"
#include "trades/realtime_stats.hpp"
#include "events/radar_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::app {
namespace {

// One registration point of a function, copied out under a short lock.
template <typename F>
class Registered {
public:
    void set(F f) {
        std::lock_guard lock(mutex_);
        f_ = std::move(f);
    }
    F get() const {
        std::lock_guard lock(mutex_);
        return f_;
    }

private:
    mutable std::mutex mutex_;
    F f_;
};

Registered<TradingSystemStart>& trading_slot() { return core::state<Registered<TradingSystemStart>>(); }
Registered<StartupCleanup>& cleanup_slot() { return core::state<Registered<StartupCleanup>>(); }

}  // namespace

core::Task<void> run_database_stats_task(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt,
                                         std::function<bool()> registered) {
    core::Interval every(*rt.clock, DATABASE_STATS_PERIOD);
    for (;;) {
        co_await every.tick();
        if (!registered()) continue;
        // Its error is of no interest: the next tick tries again.
        (void)co_await trades::emit_realtime_database_stats(app, rt.pool, rt.now_millis);
    }
}

core::Task<void> run_radar_heartbeat(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt) {
    core::Interval every(*rt.clock, RADAR_HEARTBEAT_PERIOD);
    for (;;) {
        co_await every.tick();
        if (app) events::emit(*app, events::radar_heartbeat(rt.now_millis()));
    }
}

void set_trading_system_start(TradingSystemStart start) { trading_slot().set(std::move(start)); }
TradingSystemStart trading_system_start() { return trading_slot().get(); }

void set_startup_unified_cleanup(StartupCleanup cleanup) { cleanup_slot().set(std::move(cleanup)); }
StartupCleanup startup_unified_cleanup() { return cleanup_slot().get(); }

}  // namespace vexarin::app
