/*
 * Fills one bundle of services from the wallet, balance and strategy modules, then hands it to the
 * trading configuration commands as they are registered on the router.
 */
#include "app/settings_wiring.hpp"

#include "app/balance_wiring.hpp"
#include "app/wallet_wiring.hpp"
#include "manual/trading_config_commands.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "strategy/strategy_switch.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {

manual::SettingsCommandServices production_settings_command_services(const runtime::Runtime& rt) {
    manual::SettingsCommandServices s;
    s.runtime = rt;
    s.keys = wallet::wallet_cache_keys();
    s.read_balance = production_wallet_services(rt).read_balance;
    // Looked up at each call, not once here, so access registered after this wiring is still
    // found.
    s.realtime_balance = [] { return registered_balance_access(); };
    s.trading_config = strategy::config_cache_access(rt);
    // Deferred too: building the bundle applies no settings.
    s.apply_to_trading_system = [] { return strategy::apply_saved_settings(); };
    return s;
}

void register_trading_settings_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    manual::register_trading_config_commands(router, production_settings_command_services(rt));
}

}  // namespace vexarin::app
