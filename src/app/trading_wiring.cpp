#include "app/trading_wiring.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "app/background_tasks.hpp"
#include "app/balance_wiring.hpp"
#include "app/buy_execution_wiring.hpp"
#include "app/sell_engine_wiring.hpp"
#include "app/swap_wiring.hpp"
#include "balances/trade_hooks.hpp"
#include "core/deadlock_guard.hpp"
#include "trading/buy_execution.hpp"
#include "trading/swap_recovery.hpp"
#include "trades/trade_neighbours.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

constexpr std::chrono::seconds kEngineConfigWait{1};

// The buy engine's own configuration, for a buy whose configuration cache
// fails; nothing when it stays locked for a second.
std::function<core::Task<std::optional<model::TradingConfiguration>>()> engine_config_copy(trading::SharedConfig config,
                                                                                           core::Clock& clock) {
    return [config = std::move(config), &clock]() -> core::Task<std::optional<model::TradingConfiguration>> {
        if (!config) co_return std::nullopt;
        auto guard = co_await config->try_lock_for(kEngineConfigWait, clock);
        if (!guard) {
            core::log_deadlock_prevented("Config fallback lock timeout in execute_buy");
            co_return std::nullopt;
        }
        co_return **guard;
    };
}

}  // namespace

trading::TradingPlugs production_trading_plugs(const runtime::Runtime& rt) {
    trading::TradingPlugs plugs;
    plugs.available_sol = [hooks = production_trade_hook_services(rt)] { return balances::get_available_balance(hooks); };
    plugs.execute_buy = [rt](trading::BuyOrder order, const trading::EngineParts& parts) -> core::Task<core::Status> {
        // Made for each buy: a changed swap address applies to the next one.
        const trading::BuyExecutionServices services =
            production_buy_execution_services(rt, engine_config_copy(parts.config, *rt.clock));
        auto bought = co_await trading::execute_buy(services, std::move(order));
        if (!bought) co_return bought.take_error();
        co_return core::Status::success();
    };
    plugs.spawn_sell_engine = production_sell_engine_spawner(rt);
    plugs.resolve_open_swaps = [rt]() -> core::Task<void> {
        trading::SwapRecoveryServices services;
        services.pool = rt.current_pool();
        services.chain = production_chain_rpc_services(rt);
        // The stored address is in the cache from the start, locked or not.
        services.wallet = [] { return wallet::get_cached_public_key(); };
        services.now_ms = rt.now_millis;
        services.neighbours = trades::trade_neighbours();
        auto resolving = trading::resolve_open_swaps(services);
        (void)co_await std::move(resolving);
    };
    return plugs;
}

void install_trading(const runtime::Runtime& rt) {
    set_trading_system_start([rt](std::shared_ptr<shell::AppHandle> app) -> core::Task<void> {
        trading::TradingPlugs plugs = production_trading_plugs(rt);
        install_sell_engine_starter(rt, plugs.spawn_sell_engine);
        co_await trading::bring_up_trading_system(rt, std::move(app), std::move(plugs));
    });
}

}  // namespace vexarin::app
