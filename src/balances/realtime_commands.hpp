// The front end's commands around the realtime balance snapshot of the
// current trading mode:
//
//   get_realtime_balance                 the snapshot (field order)
//   get_balance_breakdown                its open_trades_details only
//   check_available_balance {requiredSol}  available_sol >= requiredSol
//   update_realtime_balance              a recalculation ("Manual update"), its snapshot
//   sync_balance_with_rpc {newBalanceSol}  a recalculation ("Balance sync: {x} SOL"), its
//                                        snapshot; the amount only names the reason
//   init_realtime_simulation_balance {initialSol}
//                                        sets the simulation's starting balance (the
//                                        one the views count from and buys are checked
//                                        against) and seeds the ledger wallet's simulation
//                                        balance, then recalculates; "Simulation balance
//                                        initialized with {x.xxxx} SOL"
//   reload_trades_from_database          reads the open trades, recalculates, says so
//   diagnostic_balance_status            which services are there, the open trades and
//                                        a snapshot (keys in byte order); never fails
//   force_balance_snapshot_refresh       in real mode the chain balance first, then a
//                                        recalculation; {message, snapshot, success, timestamp}
//
// Every amount is a balance (core::refused_balance): one below 0, not finite
// or beyond what the books hold in lamports is refused before anything is
// computed or written ("Invalid requiredSol: {x} SOL (…)", "Invalid balance:
// {x} SOL (…)", "Invalid simulation balance: {x} SOL (…)").
// Every snapshot is computed afresh by the manager; nothing is cached here.
// Errors: "Realtime balance manager not available", "Failed to get balance
// snapshot: {e}", "Failed to update balance: {e}", "Failed to sync balance:
// {e}", "Balance service not available", the refusals above, "Failed to
// initialize simulation balance: {e}", "Failed to update
// balance after init: {e}", "❌ Database pool not available", "❌ Failed to
// get trades from database: {e}", "Balance manager not available", "Failed to
// refresh balance: {e}".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

inline constexpr std::string_view REALTIME_MANAGER_NOT_AVAILABLE = "Realtime balance manager not available";

struct RealtimeCommandServices {
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;  // null when none runs
    // The ledger without waiting for the application object; null when busy.
    std::function<std::shared_ptr<BalanceService>()> ledger_now;
    // The registered pool without waiting; null when there is none.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool_now;
    // The application object's pool after a bounded wait; null when none.
    database_pool::PoolLookup pool;
    // The wallet's keys (its cached public key; nothing while none is known).
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // Re-reads the wallet's chain balance, stores it as the real mode's
    // initial balance and has the manager recalculate (the post-trade refresh).
    std::function<core::Task<core::Status>(std::shared_ptr<database_pool::DatabasePool>, std::string public_key)>
        refresh_real_balance;
};

// SOL as lamports for the ledger: truncated toward zero; a negative or NaN
// amount is 0, one beyond the range is the largest amount.
std::uint64_t sol_to_lamports(double sol);

core::Task<core::Result<core::OrderedJson>> get_realtime_balance(const RealtimeCommandServices& services);
core::Task<core::Result<core::OrderedJson>> get_balance_breakdown(const RealtimeCommandServices& services);
core::Task<core::Result<bool>> check_available_balance(const RealtimeCommandServices& services, double required_sol);
core::Task<core::Result<core::OrderedJson>> update_realtime_balance(const RealtimeCommandServices& services);
core::Task<core::Result<core::OrderedJson>> sync_balance_with_rpc(const RealtimeCommandServices& services,
                                                                  double new_balance_sol);
core::Task<core::Result<std::string>> init_realtime_simulation_balance(const RealtimeCommandServices& services,
                                                                       double initial_sol);
core::Task<core::Result<std::string>> reload_trades_from_database(const RealtimeCommandServices& services);
core::Task<core::Json> diagnostic_balance_status(const RealtimeCommandServices& services);
core::Task<core::Result<core::Json>> force_balance_snapshot_refresh(const RealtimeCommandServices& services);

void register_realtime_commands(shell::CommandRouter& router, RealtimeCommandServices services);

}  // namespace vexarin::balances
