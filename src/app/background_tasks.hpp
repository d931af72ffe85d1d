// The application object's long-running work, launched by its start: the
// database count every second, the radar heartbeat every second and the
// trading system's start. The feed supervisor lives with the feed
// (feed/feed_supervisor.hpp), the consistency checker in app/sync_checker.hpp.
//
// The trading system and the unified start-up cleanup belong to other
// subsystems, which plug their starters in here at start; until then the
// start says in one Info line that it skips them.
#pragma once

#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

inline constexpr std::chrono::seconds DATABASE_STATS_PERIOD{1};
inline constexpr std::chrono::seconds RADAR_HEARTBEAT_PERIOD{1};

// On every tick (the first at once), while an application object is
// registered (`registered`), emits the running database count to `app`.
core::Task<void> run_database_stats_task(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt,
                                         std::function<bool()> registered);

// "radar-heartbeat" {timestamp} to `app` on every tick, the first at once.
core::Task<void> run_radar_heartbeat(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt);

// ---- what other subsystems plug into the start ----------------------------------

// Brings up the trading system two seconds after the start.
using TradingSystemStart = std::function<core::Task<void>(std::shared_ptr<shell::AppHandle>)>;
void set_trading_system_start(TradingSystemStart start);
TradingSystemStart trading_system_start();

// The unified cleanup run at start, after the removal of tokens without
// trade history, inside the loading dialog's cleanup phase.
using StartupCleanup = std::function<core::Task<void>()>;
void set_startup_unified_cleanup(StartupCleanup cleanup);
StartupCleanup startup_unified_cleanup();

}  // namespace vexarin::app
