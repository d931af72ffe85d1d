// `get_complete_state`: the trading mode, the balance figures, the trade
// counts and the wallet flags in one answer, keys in this order:
//
//   mode, balanceSol, availableSol, lockedSol, unrealizedPnl, realizedPnl,
//   totalTrades, openTrades, winningTrades, losingTrades, winRate,
//   walletUnlocked, hasTradingAccess, needsUnlock, timestamp
//
// The mode is the stored one ("simulation" without a pool or stored
// settings). Exactly "simulation" answers the manager's snapshot, or 10 SOL
// total and available with zeros at the current time when there is none.
// Every other mode is real: it needs the wallet unlocked for trading ("Wallet
// not unlocked - please unlock wallet to view real balance"; "Wallet not
// unlocked" when it was locked meanwhile) and a snapshot ("Failed to get real
// balance snapshot"). Flags: real and unlocked true/true/false, real and
// locked false/false/true, any other mode false/true/false. Only reads.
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
#include "wallet/wallet_keys.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

struct CompleteStateServices {
    // The registered pool without waiting; null: simulation.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool_now;
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;  // null when none runs
    // The wallet's keys (the public key of a wallet unlocked for trading; nothing while locked).
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    std::function<std::int64_t()> now_millis;
};

core::Task<core::Result<core::OrderedJson>> get_complete_state(const CompleteStateServices& services);

void register_complete_state_command(shell::CommandRouter& router, CompleteStateServices services);

}  // namespace vexarin::balances
