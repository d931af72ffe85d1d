// The chain balance and SOL/USD commands of the front end:
//
//   get_wallet_balance_simple {publicKey}  the RPC balance record of that wallet
//   get_current_sol_balance                 the unlocked wallet's SOL balance (number)
//   update_wallet_sol_balance {balance}     stores a SOL balance the front end read; null
//                                           ("Invalid balance: {x} SOL (…)" for one a
//                                           balance cannot be: core::refused_balance)
//   get_current_sol_usd_price               the price feed's SOL/USD price (number)
//
//   wallet::register_balance_commands(router, services);
//
// Errors: those of get_wallet_balance_simple (rpc_balance.hpp); "App not
// initialized" (no application object, or its pool or price feed not to be
// had within the bounded wait); "Failed to get current balance: {e}";
// "Failed to update wallet SOL balance: {e}"; a balance below 0 or not finite
// is stored nowhere: "Invalid balance: {x} (it must be a number, 0 or more)". A balance that cannot be read
// is always an error, never a 0 a caller could store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "wallet/rpc_balance.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::wallet {

class BinanceWebSocket;

struct BalanceCommandServices {
    RpcBalanceServices rpc;
    // The application object's pool for a command; null when there is none.
    std::function<core::Task<runtime::PoolPtr>()> owned_pool;
    // The wallet's keys (its cached public key; nothing while no wallet is known).
    WalletKeysPtr keys = locked_wallet();
    // The application object's price feed; null when there is no object or
    // its lock stays busy for 100 ms.
    std::function<core::Task<std::shared_ptr<BinanceWebSocket>>()> price_feed;
};

// The cached wallet's SOL balance, read from the chain on the runtime (never
// on a database worker). Errors: "App not initialized"; "Failed to get
// current balance: {e}", {e} "Wallet not unlocked, cannot get real balance"
// or the reader's error.
core::Task<core::Result<double>> get_current_sol_balance(const BalanceCommandServices& services);

void register_balance_commands(shell::CommandRouter& router, BalanceCommandServices services);

}  // namespace vexarin::wallet
