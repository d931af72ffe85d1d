// `get_balance`: the balance figures of the current trading mode for the
// front end, one JSON object (keys in byte order):
//
//   {available_sol, balance_sol, locked_sol, mode, open_trades, realized_pnl,
//    success: true, timestamp, total_trades, unrealized_pnl, win_rate,
//    winning_trades, losing_trades[, source]}
//
// The mode is the stored one ("simulation" without a pool or stored
// settings). Exactly "simulation" answers from the realtime balance manager's
// snapshot (balance_sol = total_sol), or balance 10, available 10 and zeros
// at the current time when there is no manager or no snapshot. Every other
// mode is real: it needs the unlocked wallet ("Wallet not unlocked - please
// unlock wallet to view real balance") and answers the snapshot with source
// "snapshot"; without one it reads the wallet's chain balance and answers
// source "rpc_fallback" (balance = chain, available = max(chain − locked, 0),
// no trade counts), with locked and P&L from an earlier snapshot when there
// was one. Errors of the fallback: "Failed to fetch balance from RPC: {e}",
// "Invalid RPC response: missing total_lamports". Writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "balances/realtime_balance.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "wallet/wallet_keys.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

inline constexpr double DEFAULT_SIMULATION_BALANCE_SOL = 10.0;

struct BalanceCommandServices {
    database_pool::PoolLookup pool;  // the application object's pool; null: simulation
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;  // null when none runs
    // The wallet's keys (the public key of a wallet unlocked for trading; nothing while locked).
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // The chain balance: a JSON object whose "total_lamports" is the lamports.
    wallet::BalanceReader read_balance;
    std::function<std::int64_t()> now_millis;
};

core::Task<core::Result<core::Json>> get_balance(const BalanceCommandServices& services);

void register_balance_command(shell::CommandRouter& router, BalanceCommandServices services);

}  // namespace vexarin::balances
