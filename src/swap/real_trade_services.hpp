// What a real buy or sell reaches outside this folder, plugged in by app/
// (tests build their own around loopback fakes). Signing always uses the
// unlocked wallet: no trade takes a key from its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "solana/secret_bytes.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/transaction_fee.hpp"
#include "swap/ultra_client.hpp"
#include "wallet/wallet_keys.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::swap {

// Resolves an open swap intent from the chain later, on a task of its own
// (the trading system's poll, trading/swap_recovery.hpp); empty: the next
// start does.
using IntentPoll = std::function<void(std::int64_t intent_id)>;

struct RealTradeServices {
    // The application object's pool (a bounded wait); null when there is none.
    std::function<core::Task<runtime::PoolPtr>()> pool;
    // The wallet's keys: the cached public key and the private key; nothing while locked.
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // The chain balance (the product-token holding sets the fee tier).
    wallet::BalanceReader read_balance;
    // A client of the swap service at the configured aggregator.
    std::function<std::shared_ptr<const JupiterUltraClient>()> ultra_client;
    // A token's decimals when its metadata has none (the decimals lookup);
    // empty: the metadata alone decides.
    std::function<core::Task<core::Result<std::uint8_t>>(std::string mint)> lookup_decimals;
    // The network fee a landed swap's transaction paid (getTransaction's
    // meta.fee); empty: the base fee of one signature is booked.
    TransactionFeeReader transaction_fee;
    // The wallet's whole tokens of a mint on chain (each account on the
    // chain's own decimals): the most a sale of the open trades may sell, and
    // what a buy whose token's decimals no source knows books; empty: not asked.
    std::function<core::Task<core::Result<double>>(std::string owner, std::string mint)> token_balance;
    BalanceRefreshServices refresh;
    // The chain, for the status and the amounts of a swap whose answer never
    // came (signature_outcome.hpp).
    ChainRpcServices chain;
    // The time written with a swap's intent; empty: core::now_millis.
    std::function<std::int64_t()> now_ms;
    // For a swap that failed on chain whose transaction, and so its fee, is
    // not readable yet: its intent stays open and is polled here.
    IntentPoll resolve_from_chain;
};

// The provider named in every real trade result.
inline constexpr std::string_view REAL_TRADE_PROVIDER = "Jupiter Ultra API v3";

}  // namespace vexarin::swap
