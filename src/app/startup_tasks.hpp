// The small tasks of the start-up: the activity heartbeat (one per process),
// the maintenance sweep every 30 s, the one-off repair of trades whose token
// is gone, and the window transition from the splash to the main window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

inline constexpr std::chrono::seconds ACTIVITY_HEARTBEAT_PERIOD{60};
inline constexpr std::chrono::seconds MAINTENANCE_SWEEP_PERIOD{30};

// Writes last_activity.txt at once and then every 60 s (through `write`).
core::Task<void> run_activity_heartbeat(core::Clock& clock, std::function<core::Status()> write);

// Spawns the process's one heartbeat on the first call; later calls do
// nothing. True when this call spawned it.
bool ensure_activity_heartbeat(const core::Executor& executor, core::Clock& clock);

// Every 30 s, the first pass at once: the one-minute buy/sell metrics through
// the pool (errors to standard error). The orphaned sell engines join the
// sweep with the trading system.
core::Task<void> run_maintenance_sweep(runtime::Runtime rt);

// Closes the open trades whose token has no metadata any more, then, 1 s
// later, refreshes the front end's trade lists when a refresher is plugged in.
core::Task<void> run_startup_trade_repair(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt);

// The window labels and waits of the transition.
struct TransitionTimings {
    std::chrono::milliseconds splash_grace{2000};
    // A splash page that has not painted by the end of its grace is waited
    // for (looked at every poll) up to the limit, and once it has painted it
    // stays for `after_late_paint` so its content is seen.
    std::chrono::milliseconds splash_paint_poll{100};
    std::chrono::milliseconds splash_paint_limit{8000};
    std::chrono::milliseconds after_late_paint{800};
    std::chrono::milliseconds before_show{300};
    std::chrono::milliseconds before_maximize{100};
    std::chrono::milliseconds between_focus{100};
    int focus_attempts = 3;
};

// Closes the splash window (as the transition's own close, not the user's)
// once its page has painted or the paint limit has passed,
// shows, maximises, un-minimises and focuses the main window. Fails with
// "Main window not found during transition" or "Failed to show main window:
// {e}"; failed focus attempts do not fail it.
core::Task<core::Status> handle_window_transition_safely(std::shared_ptr<shell::AppHandle> app, core::Clock& clock,
                                                         TransitionTimings timings = {});

}  // namespace vexarin::app
