// The wallet's whole tokens of one mint as the chain holds them: what a sale
// may sell at most. A sale whose earlier swap went through unrecorded would
// otherwise sell tokens the wallet no longer has.
//
//   auto held = co_await read_token_balance(owner, mint, rpc);
//   if (!held) ...                 // held.error(): the balance is unknown
//   double tokens = std::min(tokens, *held);
//
// The provider lists the owner's accounts of the mint (either token
// program, at "confirmed" so that a swap just confirmed is seen); their
// integer amounts over 10^decimals are summed. No account is 0 tokens.
#pragma once

#include <chrono>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "swap/chain_rpc.hpp"

namespace vexarin::swap {

inline constexpr std::chrono::seconds TOKEN_BALANCE_TIMEOUT{10};

// Errors: "Invalid owner pubkey: …", "Invalid token mint: …", "Failed to
// load config", "HELIUS_RPC_URL not configured", "Failed to fetch token
// accounts: {e}", "Failed to parse response: {e}", "RPC error: {error}", "No
// token accounts found" (no account list in the answer), "Unreadable token
// account balance" (an account of a token program whose amount or decimals
// cannot be read: the sum would be a guess).
core::Task<core::Result<double>> read_token_balance(std::string owner, std::string mint,
                                                    const ChainRpcServices& services);

}  // namespace vexarin::swap
