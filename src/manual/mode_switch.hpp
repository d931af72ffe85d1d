// The global trading settings and the switch between simulation and real
// trading: `update_global_trading_config {config}`.
//
//   auto done = co_await manual::update_global_trading_config(services, config_json);
//   if (!done) answer(done.error());
//
// The record is read as model::GlobalTradingConfig and stored as read. Only
// the modes "simulation" and "real" exist; any other text is refused before
// anything else ("Invalid trading mode: {value}"), and so is a record the
// engines cannot work with, with the text of model::check_global_trading_config
// ("Buy amount must be greater than 0", …). Every call runs whole under
// database_pool::global_settings_lock(), which the save of the fee settings
// takes too, so two updates never interleave.
//
// A change of mode is refused, nothing stored, when
//   - a trade is open or partial (of either mode): "Cannot switch trading mode
//     while you have {n} open trade(s). …", with "mode-switch-blocked"; the
//     count is taken again inside the saving transaction, so a trade opened
//     meanwhile refuses the save too;
//   - switching to real with the wallet locked: "Unlock your wallet before
//     enabling real trading", with "mode-switch-blocked";
//   - switching to real without the owner's accepted terms record
//     ("accepted_tos_v1:{public key}" whose JSON has `accepted` true): "Terms of
//     Service not accepted. …", with "mode-switch-blocked".
// A switch to real with no positive "initial_balance_real" reads the wallet's
// chain balance and stores it in the same transaction as the settings (a
// failed read is only logged). After the save the configuration cache is
// invalidated and the running trading system takes the settings up; a change
// of mode is read back ("trading-mode-changed"); the balance manager
// recalculates ("balance-updated"); "config-updated" follows. A read-back
// that fails after the save still sends "config-updated" and its error names
// the mode that was saved; when the trading system could not take the saved
// settings up, the answer is "Failed to reload trading system configuration:
// {e}" after the same events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/trading_config_access.hpp"
#include "model/balance_snapshot.hpp"
#include "runtime/runtime.hpp"
#include "wallet/wallet_keys.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::manual {

// The realtime balance manager as these commands use it.
class RealtimeBalanceAccess {
public:
    virtual ~RealtimeBalanceAccess() = default;
    // A recalculation with the manual-update trigger ("Manual update").
    virtual core::Task<core::Result<model::RealtimeBalanceSnapshot>> update_balance_manually() = 0;
    virtual core::Task<core::Result<model::RealtimeBalanceSnapshot>> get_snapshot() = 0;
};

struct SettingsCommandServices {
    // The application object's pool (owned_pool; null: "App not initialized"),
    // the application handle, the synchronised time and the clock of the
    // pause before the read-back.
    runtime::Runtime runtime;
    // The wallet's keys (the public key of a wallet unlocked for trading; nothing while locked).
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // The wallet's chain balance: a JSON object whose "sol_balance" is SOL.
    wallet::BalanceReader read_balance;
    // The running realtime balance manager; null when there is none.
    std::function<std::shared_ptr<RealtimeBalanceAccess>()> realtime_balance;
    // Its invalidate() marks the cached trading configuration stale after a save.
    fees::TradingConfigAccessPtr trading_config;
    // Hands the stored settings to the running trading system (its
    // strategies, its buy worker's settings), after the cache is invalidated;
    // none: no trading system to tell.
    std::function<core::Task<core::Status>()> apply_to_trading_system;
};

inline constexpr std::string_view SIMULATION_MODE = "simulation";

core::Task<core::Status> update_global_trading_config(const SettingsCommandServices& services, core::Json config);

// What every save of the trading settings ends with: the configuration cache
// invalidated, then the running trading system told, so that its next
// decision uses what was stored. Error: "Failed to reload trading system
// configuration: {e}" (what was saved stays stored).
core::Task<core::Status> apply_saved_settings(const SettingsCommandServices& services);

}  // namespace vexarin::manual
