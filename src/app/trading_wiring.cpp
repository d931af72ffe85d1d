#include "app/trading_wiring.hpp"

#include <utility>

#include "app/background_tasks.hpp"
#include "app/balance_wiring.hpp"
#include "balances/trade_hooks.hpp"

namespace vexarin::app {

trading::TradingPlugs production_trading_plugs(const runtime::Runtime& rt) {
    trading::TradingPlugs plugs;
    plugs.available_sol = [hooks = production_trade_hook_services(rt)] { return balances::get_available_balance(hooks); };
    return plugs;
}

void install_trading(const runtime::Runtime& rt) {
    set_trading_system_start([rt](std::shared_ptr<shell::AppHandle> app) -> core::Task<void> {
        co_await trading::bring_up_trading_system(rt, std::move(app), production_trading_plugs(rt));
    });
}

}  // namespace vexarin::app
