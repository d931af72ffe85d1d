// The network fee a landed transaction of the wallet paid, as the chain
// recorded it: getTransaction's meta.fee (the signatures' base fee plus the
// priority fee, in lamports), asked of the provider the settings file names
// under HELIUS_RPC_URL. A real trade books it beside the swap's executed
// amounts, which never contain it: with it, net P&L is what the wallet paid.
//
//   auto fee = co_await read_transaction_fee(signature, rpc);        // lamports
//
// The swap service answers once the transaction is confirmed, but the
// provider may not list it yet: an answer without the transaction is asked
// again after a pause, up to TRANSACTION_FEE_ATTEMPTS times.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "swap/chain_rpc.hpp"

namespace vexarin::swap {

inline constexpr std::chrono::seconds TRANSACTION_FEE_TIMEOUT{10};
inline constexpr std::chrono::seconds TRANSACTION_FEE_PAUSE{2};
inline constexpr int TRANSACTION_FEE_ATTEMPTS = 3;
// The base fee of one signature: what every transaction the wallet signs
// alone pays at the least.
inline constexpr std::uint64_t SIGNATURE_FEE_LAMPORTS = 5'000;

// A transaction's network fee in lamports, by its signature.
using TransactionFeeReader = std::function<core::Task<core::Result<std::uint64_t>>(std::string signature)>;

// Errors: "Invalid signature: …" (nothing sent), "Failed to load config: {e}",
// "HELIUS_RPC_URL not configured", "Failed to fetch transaction: {e}",
// "Failed to parse response: {e}", "RPC error: {error}", "Transaction not
// found" (no transaction after every attempt), "No fee in the transaction".
core::Task<core::Result<std::uint64_t>> read_transaction_fee(std::string signature, const ChainRpcServices& services);


}  // namespace vexarin::swap
