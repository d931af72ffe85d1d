// What the chain says one of the wallet's swaps did, read from the
// transaction getTransaction answers (jsonParsed): whether it is the wallet's
// own at all, and how the wallet's SOL and its tokens of one mint moved.
//
//   auto swap = read_own_swap(tx, signature, wallet, mint);
//   if (!swap) ...               // not the wallet's own: swap.error() says why
//   swap->sol_after - swap->sol_before, swap->tokens.after - swap->tokens.before
//
// Only balance entries owned by the wallet count: a swap's token lists also
// hold the pool's accounts (and anyone's the route passes through), whose
// balances move the other way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::swap {

// Whole tokens of one mint in the wallet's accounts, before and after.
struct TokenHolding {
    double before = 0.0;
    double after = 0.0;
};

// The wallet's tokens of `mint` in a transaction's preTokenBalances and
// postTokenBalances (each an array of entries; anything else counts as
// none). An entry counts when its "mint" and "owner" are exactly `mint` and
// `owner`; its amount is uiTokenAmount's "amount" over 10^"decimals", or
// its "uiAmount" when those are missing; an unreadable amount counts as 0.
TokenHolding wallet_token_holding(const core::Json& pre_token_balances, const core::Json& post_token_balances,
                                  std::string_view mint, std::string_view owner);

struct OwnSwap {
    std::string signature;
    std::int64_t block_time = 0;  // 0 when absent
    std::uint64_t slot = 0;       // 0 when absent
    bool failed = false;          // meta.err is set: nothing moved but the fee
    std::uint64_t fee_lamports = 0;
    double sol_before = 0.0;      // the wallet's SOL
    double sol_after = 0.0;
    TokenHolding tokens;
};

inline constexpr std::uint64_t DEFAULT_NETWORK_FEE_LAMPORTS = 5000;

// The swap when the transaction carries `signature` as its id and the wallet
// pays for it and alone signs it, as every swap the wallet signs does.
// Errors name what differs: "signature differs", "fee payer is not the
// wallet", "signed by another key as well", "account keys unreadable",
// "no meta", "balances unreadable".
core::Result<OwnSwap> read_own_swap(const core::Json& transaction, std::string_view signature,
                                    std::string_view wallet, std::string_view mint);

}  // namespace vexarin::swap
