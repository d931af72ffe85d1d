/*
 * Changes the active strategy and brings the running trading system in line with the stored
 * settings. The command handler checks that the strategy has a stored configuration, stores the
 * choice, invalidates the cached configuration and then reloads through the trading system
 * registered in the slot. reload_configuration works on a given target: it reads the
 * configuration, replaces the shared copy under its lock, registers the strategies and lastly
 * reloads the buy engine. With no trading system registered, the choice is only stored.
 */
#include "strategy/strategy_switch.hpp"

#include <utility>

#include "core/deadlock_guard.hpp"
#include "core/log.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "shell/router.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "strategy/strategy_state.hpp"

namespace vexarin::strategy {
namespace {

const core::Logger LOG{"vexarin::strategy::trading_system"};

}  // namespace

core::Slot<TradingSystemReload>& trading_system_reload_slot() {
    return strategy_state().trading_system_reload;
}

core::Task<core::Status> reload_configuration(const ReloadTarget& target) {
    model::TradingConfiguration next;
    if (target.pool) {
        auto read_task = database_pool::get_trading_configuration_struct(*target.pool);
        auto read = co_await std::move(read_task);
        if (read) next = std::move(*read);
    }

    {
        // Waits for the lock for a limited time. On a timeout nothing has changed yet, neither the
        // shared configuration nor the registered strategies. The block ends before the
        // registration, so the lock is not held through that or the engine's reload.
        auto guard_task = core::lock_or_skip(*target.config, core::kLockWaitMedium, "reload_configuration lock timeout",
                                             *target.clock);
        auto guard = co_await std::move(guard_task);
        if (!guard) co_return core::Status::failure("Configuration reload failed - lock timeout");
        **guard = next;
    }

    if (auto registered = target.manager->initialize_from_config(next); !registered) {
        LOG.error("❌ Failed to reinitialize strategy manager: {}", registered.error());
        co_return registered;
    }
    LOG.info("✅ Strategy manager reinitialized");

    // Comes last, so that the engine reloads with the new strategies already registered. An empty
    // function skips the step.
    if (target.reload_buy_engine) {
        auto engine_task = target.reload_buy_engine();
        auto engine = co_await std::move(engine_task);
        if (!engine) co_return engine;
    }
    co_return core::Status::success();
}

core::Task<core::Status> reload_trading_system_configuration() {
    auto system = trading_system_reload_slot().get();
    if (!system) co_return core::Status::failure("Trading system not initialized");
    auto task = system->reload_configuration();
    co_return co_await std::move(task);
}

// Without a trading system there is nothing running to update, so this succeeds where
// reload_trading_system_configuration fails.
core::Task<core::Status> apply_saved_settings() {
    if (!trading_system_reload_slot().get()) co_return core::Status::success();
    auto task = reload_trading_system_configuration();
    co_return co_await std::move(task);
}

StrategySwitchServices production_strategy_switch_services(const runtime::Runtime& rt) {
    StrategySwitchServices s;
    s.pool = rt.owned_pool;
    s.reload_trading_system = [] { return reload_trading_system_configuration(); };
    s.trading_config = config_cache_access(rt);
    // Looks the slot up on each call, so services built before the trading system registers see it
    // later.
    s.trading_system_installed = [] { return trading_system_reload_slot().get() != nullptr; };
    return s;
}

// Answers with JSON null after a reload, or with the name and a message when the choice was only
// stored. The services are held by reference across the awaits and must outlive the task.
core::Task<core::Result<core::Json>> set_active_strategy(const StrategySwitchServices& services,
                                                        std::string strategy_name) {
    using core::Error;
    if (!services.pool) co_return Error{"App not initialized"};
    auto pool_task = services.pool();
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return Error{"App not initialized"};

    auto params_task = pool->request(jobs::GetStrategyConfig{strategy_name});
    auto params = co_await std::move(params_task);
    if (!params) co_return Error{"Failed to get strategy config: " + params.error()};
    // The read worked but found no row. Returning here keeps an unknown name from being stored as
    // the active strategy.
    if (!*params) co_return Error{"Strategy '" + strategy_name + "' not found"};

    auto store_task = pool->request(jobs::SetActiveStrategy{strategy_name});
    auto stored = co_await std::move(store_task);
    if (!stored) co_return Error{"Failed to set active strategy: " + stored.error()};
    // Before the reload, so that the buy engine's reload through the cache
    // reads the new strategy's settings rather than the cached old ones.
    if (services.trading_config) services.trading_config->invalidate();
    // Not started yet (right after the set-up): the trading system reads the
    // stored strategy as it starts, so the choice is already in effect for it.
    if (services.trading_system_installed && !services.trading_system_installed()) {
        LOG.info("✅ Active strategy '{}' saved; it will be used when trading starts", strategy_name);
        co_return core::Json{{"active_strategy", strategy_name},
                             {"message", "Strategy '" + strategy_name + "' saved: it will be used when trading starts"}};
    }

    auto reload_task = services.reload_trading_system();
    auto reloaded = co_await std::move(reload_task);
    // The choice is already stored by now and stays so when the reload fails.
    if (!reloaded) co_return Error{"Failed to reload trading system configuration: " + reloaded.error()};
    co_return core::Json(nullptr);
}

void register_strategy_commands(shell::CommandRouter& router, StrategySwitchServices services) {
    // Shared with the handler, which outlives this call and passes the services on by reference.
    auto shared = std::make_shared<const StrategySwitchServices>(std::move(services));
    router.add_async("set_active_strategy", {"strategyName"},
                     [shared](std::string strategy_name) -> core::Task<core::Result<core::Json>> {
                         auto task = set_active_strategy(*shared, std::move(strategy_name));
                         co_return co_await std::move(task);
                     });
}

}  // namespace vexarin::strategy
