// The realtime balance manager plugged into the running system: its start
// with the application object, the real mode's initial balance read from the
// chain at start-up, the balance command, and the seams of lower folders that
// wait for the manager (the settings commands' recalculation, the refresh
// after a real trade).
//
// The balance ledger's fees and locks reach the manager through
// balances::LedgerFigures; ledger_figures_of() answers the ledger of an
// application object, none while the ledger is not plugged in (the snapshot
// then counts no ledger fees and no ledger locks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/vexarin_app.hpp"
#include "balances/balance_command.hpp"
#include "balances/ledger_figures.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/trade_hooks.hpp"
#include "core/asio.hpp"
#include "manual/mode_switch.hpp"
#include "runtime/runtime.hpp"
#include "wallet/wallet_keys.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

std::shared_ptr<balances::LedgerFigures> ledger_figures_of(const VexarinApp& app);

// What the start-up's real-balance refresh reaches.
struct RealBalanceInitServices {
    // The wallet's keys (its cached public key, restored from the settings at start).
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // The chain balance: a JSON object whose "sol_balance" is SOL.
    wallet::BalanceReader read_balance;
    std::function<std::int64_t()> now_millis;
};

RealBalanceInitServices production_real_balance_init_services(const runtime::Runtime& rt);

// In real mode with a cached public key: stores the wallet's chain balance as
// the real initial balance whatever was stored, then has `manager` (when there
// is one) recalculate and announces "balance-initialized" from its snapshot,
// or from the chain balance without a manager. Every failure is logged and
// ends this step only.
core::Task<void> auto_initialize_real_balance_if_needed(std::shared_ptr<database_pool::DatabasePool> pool,
                                                        std::shared_ptr<shell::AppHandle> handle,
                                                        std::shared_ptr<balances::RealtimeBalanceManager> manager,
                                                        RealBalanceInitServices services);

// The start-up step of the application object: creates the manager on the
// object's pool, hands it `handle`, registers it globally, refreshes the real
// initial balance and has the manager recalculate. Never fails.
core::Task<void> start_realtime_balance(VexarinApp& app, std::shared_ptr<shell::AppHandle> handle,
                                        const runtime::Runtime& rt, RealBalanceInitServices services);

// The registered manager as the settings commands use it; null when none runs.
std::shared_ptr<manual::RealtimeBalanceAccess> registered_balance_access();

balances::BalanceCommandServices production_balance_command_services(const runtime::Runtime& rt);

// The engines' hooks (balances/trade_hooks.hpp) on the registered manager and
// the registered pool's trading mode.
balances::TradeHookServices production_trade_hook_services(const runtime::Runtime& rt);

}  // namespace vexarin::app
