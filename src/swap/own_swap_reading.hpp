// What the chain says one of the wallet's swaps did, read from the
// transaction getTransaction answers (jsonParsed): whether it is the wallet's
// own at all, and how the wallet's SOL and its tokens of one mint moved.
//
//   auto swap = read_own_swap(tx, signature, wallet, mint);
//   if (!swap) ...               // not the wallet's own: swap.error() says why
//   swap->sol_after - swap->sol_before, swap->tokens.after - swap->tokens.before
//   swap->deposits   // what the wallet's own token accounts took in or gave back
//   trade_lamports(SwapSide::buy, swap->lamports_before, swap->lamports_after, swap->fee_lamports, swap->deposits)
//
// Only balance entries owned by the wallet count: a swap's token lists also
// hold the pool's accounts (and anyone's the route passes through), whose
// balances move the other way. The wallet's token accounts, of any mint,
// wrapped SOL included, are the wallet's: never part of a trade's price.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "swap/sent_signatures.hpp"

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

// The lamports a transaction moved through the accounts of its message, the
// fee payer's own apart (meta.preBalances / postBalances, one entry per
// account of the message, those loaded from lookup tables included), in two
// kinds:
// - the wallet's own token accounts: every account the token balances list,
//   before or after, with the wallet as owner, of any mint (the swap's
//   token, wrapped SOL, any other). What a swap puts into them (the rent of
//   one it opens, SOL it wraps into one, a route's output paid into one) and
//   what it takes out of them (all one it closes held back to the wallet,
//   wrapped SOL a route spends) stays the wallet's: the wallet's SOL and
//   these accounts together are what it holds, so none of it is part of a
//   swap's price or proceeds. An account opened and closed in the same
//   transaction (a temporary wrapped-SOL account) moves nothing.
// - rent paid for good: every other account the transaction opened (a
//   pool's per-user account, a fee account the route opens for another
//   owner). Nothing the agent does brings it back: it is what the swap cost
//   the wallet, and stays in the swap's SOL; so does what an account of
//   another owner it closed gave back. The balances of other owners' accounts
//   that stay open (the pool's vaults) are the swap itself.
struct AccountDeposits {
    std::uint64_t deposited = 0;      // into the wallet's own token accounts
    std::uint64_t refunded = 0;       // out of them
    std::uint64_t rent_paid = 0;      // into every other account it opened
    std::uint64_t rent_returned = 0;  // out of every other account it closed
};

// Errors: "balances unreadable" (the two lists missing, of different lengths,
// or an entry that is no unsigned integer), "deposits too large".
core::Result<AccountDeposits> account_deposits(const core::Json& meta, std::string_view wallet);

// The SOL of a swap's trade, in lamports, from the wallet's SOL around it
// (`lamports_before`, `lamports_after`), the network fee its transaction
// paid and what its own token accounts took in or gave back: what a buy paid
// for the swap (rent paid for good into other owners' accounts included),
// or what a sale brought (that rent taken off), the fee and the wallet's own
// accounts apart. 0 when that comes out below 0; the largest amount past 64
// bits.
std::uint64_t trade_lamports(SwapSide side, std::uint64_t lamports_before, std::uint64_t lamports_after,
                             std::uint64_t fee_lamports, const AccountDeposits& deposits);

// What a sale's SOL came out below 0 by, in lamports: the rent its route paid
// for good beyond what the swap brought (a small sale through a pool whose
// per-user account it opened). trade_lamports answers 0 for such a sale, and
// this is the rest of what it cost the wallet: booked with the sale's fees,
// so that its books still follow the wallet to the lamport. 0 for a buy and
// for every sale that brought more than its rent.
std::uint64_t sale_shortfall_lamports(std::uint64_t lamports_before, std::uint64_t lamports_after,
                                      std::uint64_t fee_lamports, const AccountDeposits& deposits);

struct OwnSwap {
    std::string signature;
    std::int64_t block_time = 0;  // 0 when absent
    std::uint64_t slot = 0;       // 0 when absent
    bool failed = false;          // meta.err is set: nothing moved but the fee
    std::uint64_t fee_lamports = 0;
    double sol_before = 0.0;      // the wallet's SOL
    double sol_after = 0.0;
    std::uint64_t lamports_before = 0;  // the same in lamports
    std::uint64_t lamports_after = 0;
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
