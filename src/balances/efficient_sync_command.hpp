// `sync_wallet_balance_efficient {publicKey?, forceRpcFetch?}`: the wallet's
// SOL balance with as few chain reads as can be. The answer's keys are in
// byte order:
//
//   source "simulation"       simulation: the snapshot's total (10 without one)
//   source "cached_realtime"  real, snapshot younger than BALANCE_FRESH_MS: its total
//   source "rpc_fresh"        the chain read, the manager recalculated with it
//   source "rpc_only"         the chain read, no manager (or its recalculation
//                             failed: sync_error says why)
//
// with balance_sol, success true, sync_timestamp, realtime_snapshot where a
// snapshot answers and rpc_data (the reader's object) after a chain read. The
// mode is the stored one ("simulation" without a pool or settings); simulation
// without a manager goes the real way. The chain is read when forced, without
// a manager, without a snapshot or with a stale one. The key is the argument,
// else the wallet's cached one, chosen before anything else of the real way.
// Errors: "No public key available - wallet may not be unlocked"; "No balance
// manager available"; "Failed to get cached balance: {e}"; "Failed to fetch
// balance from RPC: {e}"; "Invalid RPC response: missing total_lamports".
// Nothing is stored.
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

// A snapshot younger than this answers for the chain.
inline constexpr std::int64_t BALANCE_FRESH_MS = 31'000;

struct EfficientSyncServices {
    // The application object's pool after a bounded wait; null: simulation.
    database_pool::PoolLookup pool;
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;  // null when none runs
    // The wallet's keys (its cached public key; nothing while none is known).
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // The chain balance: a JSON object whose "total_lamports" is the lamports.
    wallet::BalanceReader read_balance;
    std::function<std::int64_t()> now_millis;
};

core::Task<core::Result<core::Json>> sync_wallet_balance_efficient(const EfficientSyncServices& services,
                                                                   std::optional<std::string> public_key,
                                                                   std::optional<bool> force_rpc_fetch);

void register_efficient_sync_command(shell::CommandRouter& router, EfficientSyncServices services);

}  // namespace vexarin::balances
