#include "app/settings_wiring.hpp"

#include "app/balance_wiring.hpp"
#include "app/wallet_wiring.hpp"
#include "manual/trading_config_commands.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/strategy_switch.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {

manual::SettingsCommandServices production_settings_command_services(const runtime::Runtime& rt) {
    manual::SettingsCommandServices s;
    s.pool = rt.owned_pool;
    s.app_handle = rt.app_handle;
    s.unlocked_public_key = [] { return wallet::get_unlocked_public_key(); };
    s.read_balance = production_wallet_services(rt).read_balance;
    s.realtime_balance = [] { return registered_balance_access(); };
    s.invalidate_config_cache = [] { strategy::invalidate_global_config_cache(); };
    s.apply_to_trading_system = [] { return strategy::apply_saved_settings(); };
    s.now_millis = rt.now_millis;
    s.clock = rt.clock;
    return s;
}

void register_trading_settings_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    manual::register_trading_config_commands(router, production_settings_command_services(rt));
}

}  // namespace vexarin::app
