// What the chain says one of the wallet's swaps did, read from the
// transaction getTransaction answers (jsonParsed): whether it is the wallet's
// own at all, and how the wallet's SOL and its tokens of one mint moved.
//
//   auto swap = read_own_swap(tx, signature, wallet, mint);
//   if (!swap) ...               // not the wallet's own: swap.error() says why
//   swap->sol_after - swap->sol_before, swap->tokens.after - swap->tokens.before
//   swap->deposits   // rent put into accounts it opened, taken from those it closed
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

// The lamports a transaction put into accounts it opened (balance from 0 to
// more) and took out of accounts it closed (from more to 0), the fee payer's
// own account apart (meta.preBalances / postBalances, one entry per account
// of the message, those loaded from lookup tables included), in two kinds:
// - deposits: the wallet's own token accounts of the swap's mint (the token
//   balances list the account, before or after, with the wallet as owner).
//   The agent closes them once they are empty and the rent comes back, so it
//   is no part of what a swap paid or gave; an account opened and closed in
//   the same transaction (a temporary wrapped-SOL account) moves nothing.
// - rent paid for good: every other account (a pool's per-user account, a
//   fee account the route opens, a token account of another mint). Nothing
//   the agent does brings it back: it is what the swap cost the wallet, and
//   stays in the swap's SOL.
struct AccountDeposits {
    std::uint64_t deposited = 0;      // into the wallet's token accounts of the mint it opened
    std::uint64_t refunded = 0;       // out of those it closed
    std::uint64_t rent_paid = 0;      // into every other account it opened
    std::uint64_t rent_returned = 0;  // out of every other account it closed
};

// Errors: "balances unreadable" (the two lists missing, of different lengths,
// or an entry that is no unsigned integer), "deposits too large".
core::Result<AccountDeposits> account_deposits(const core::Json& meta, std::string_view wallet,
                                               std::string_view mint);

struct OwnSwap {
    std::string signature;
    std::int64_t block_time = 0;  // 0 when absent
    std::uint64_t slot = 0;       // 0 when absent
    bool failed = false;          // meta.err is set: nothing moved but the fee
    std::uint64_t fee_lamports = 0;
    double sol_before = 0.0;      // the wallet's SOL
    double sol_after = 0.0;
    AccountDeposits deposits;     // in lamports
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
