// The strategy switch: the front-end command `set_active_strategy`
// {strategyName} stores a new active strategy and re-initialises the running
// trading system from the stored configuration (its own copy of the
// configuration, its strategy manager, its buy engine's configuration).
//
//   strategy::register_strategy_commands(router, strategy::production_strategy_switch_services(runtime));
//
// Answers null once the running trading system has reloaded; before the
// trading system exists (right after the set-up) the name is stored and the
// answer is {"active_strategy": name, "message": "Strategy '{name}' saved:
// it will be used when trading starts"}. Errors, one of: "App not initialized", "Failed to get strategy
// config: {e}", "Strategy '{name}' not found", "Failed to set active
// strategy: {e}", "Failed to reload trading system configuration: {e}"
// ({e} = "Trading system not initialized", "Configuration reload failed -
// lock timeout", a registration error, or the buy engine's reload error).
// Any name with stored parameters is accepted. A failure after the name is
// stored leaves it stored; it takes effect at the next successful reload.
// The configuration cache is invalidated once the name is stored, before the
// reload: the engines that read through it (and the buy engine's own
// reload) see the new strategy's settings at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/async_mutex.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/slot.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/trading_config_access.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "strategy/strategy_manager.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::strategy {

// What the running trading system offers the switch: a reload of its
// configuration under its own lock (the trading system plugs itself in when
// it is created).
class TradingSystemReload {
public:
    virtual ~TradingSystemReload() = default;
    virtual core::Task<core::Status> reload_configuration() = 0;
};

// TRADING_SYSTEM as the switch sees it; empty until the trading system exists.
core::Slot<TradingSystemReload>& trading_system_reload_slot();

// The parts of the trading system a reload replaces.
struct ReloadTarget {
    PoolPtr pool;
    std::shared_ptr<core::Mutex<model::TradingConfiguration>> config;  // the system's own copy
    std::shared_ptr<StrategyManager> manager;
    // The buy engine's own reload; empty while there is no buy engine.
    std::function<core::Task<core::Status>()> reload_buy_engine;
    core::Clock* clock = &core::system_clock();  // for the configuration lock's 100 ms bound
};

// The reload with the trading system's lock held by the caller: reads the
// stored configuration (the built-in default when that read fails), replaces
// the system's copy (lock bounded at 100 ms: "Configuration reload failed -
// lock timeout"), re-registers the strategies, then reloads the buy engine.
core::Task<core::Status> reload_configuration(const ReloadTarget& target);

// Through the slot: "Trading system not initialized" when it is empty.
core::Task<core::Status> reload_trading_system_configuration();

// What a save of the trading settings does to the running trading system:
// the reload above, so that its next decision uses what was saved. Before
// the trading system exists there is nothing to reload (its start reads the
// stored settings): success.
core::Task<core::Status> apply_saved_settings();

struct StrategySwitchServices {
    database_pool::PoolLookup pool;                        // the application object's pool
    std::function<core::Task<core::Status>()> reload_trading_system;
    // Its invalidate() marks the configuration cache stale; none: nothing to invalidate.
    fees::TradingConfigAccessPtr trading_config;
    // Whether the trading system exists yet; none: it is taken to exist.
    std::function<bool()> trading_system_installed;
};

StrategySwitchServices production_strategy_switch_services(const runtime::Runtime& rt);

// The command's answer (see above).
core::Task<core::Result<core::Json>> set_active_strategy(const StrategySwitchServices& services,
                                                        std::string strategy_name);

void register_strategy_commands(shell::CommandRouter& router, StrategySwitchServices services);

}  // namespace vexarin::strategy
