// What the wallet checks of an order before it signs it. Two checks, both
// before anything is signed, each refusal an error that names what failed.
//
// 1. The answer's fields: its input mint, output mint and input amount are
//    exactly those asked ("the order's input mint is {x}, not {asked}", "the
//    order's output mint is …", "the order's input amount is …"; {x} as the
//    service wrote it, cut to the length kept of outside text).
//
//      if (auto same = swap::check_order_matches(*order, {input_mint, output_mint, amount}); !same) refuse;
//
// 2. The transaction's instructions, decoded, against the shape of a swap
//    (check_transaction_matches). The wallet must be its fee payer and only
//    signer. Every account is read: the message's own list, then what its
//    lookup tables load (every table's writable indexes, then every table's
//    read-only ones), the tables read from the chain before the check
//    (order_accounts.hpp: a table that cannot be read, or an index past its
//    end, refuses the order); programs run only from the message's own list.
//    The wallet's token accounts are the chain's list of them (both token
//    programs), read with the tables. Every top-level instruction that names
//    the wallet must be one of these:
//    - a system transfer from the wallet to its own wrapped-SOL account (one
//      that an associated-token-account creation of this transaction opens
//      for the wallet, of the wrapped-SOL mint); on a buy these together are
//      at most the lamports asked, on a sale there are none;
//    - an associated-token-account creation (plain or idempotent) paid by
//      the wallet for the wallet, through the system program and a token
//      program (its rent stays the wallet's);
//    - the token program's close of an account with the wallet as the
//      receiver of its lamports, and SyncNative;
//    - the aggregator's route (below).
//    Anything else that names the wallet is refused: transfers of its SOL or
//    tokens elsewhere, approvals (delegations), authority changes, a close
//    to another account, an account opened for another owner, the wallet's
//    signature lent to any other program. An instruction that does not name
//    the wallet cannot spend with its signature and is left alone, but for
//    the compute budget: the priority fee it sets (price × unit limit) may be
//    at most MAX_SWAP_PRIORITY_FEE_LAMPORTS.
//
//    Every instruction of the aggregator's programs (AGGREGATOR_ROUTE_PROGRAMS),
//    whether it names the wallet or not, is identified by its first 8 bytes
//    against the layouts the aggregator publishes for its swap program (its
//    interface description): `route`, `shared_accounts_route` and their
//    second generation (`route_v2`, `shared_accounts_route_v2`) are read;
//    the exact-out and token-ledger forms are refused (the agent's orders
//    are exact-in, and a token-ledger route takes its amount from an account
//    the check cannot read), and so is anything else, the order engine's
//    fill included (the agent's orders never use it). A transaction carries
//    exactly one route, and of it the check pins:
//    - the transfer authority is the wallet; the token program (the first
//      generation's one, the second's one per side) a token program;
//    - the source is the wallet's own account of the input mint: on a buy the
//      wrapped-SOL account this transaction opens, on a sale the wallet's
//      associated account of the mint (token program or Token-2022);
//    - the destination is the wallet's own account of the output mint: on a
//      buy its associated account of the mint, on a sale the wrapped-SOL
//      account this transaction opens and closes back to the wallet; the
//      optional second destination is absent or the same account; the
//      destination mint is the output mint (and where the form names it,
//      the source mint the input mint);
//    - no other token account of the wallet is among the route's accounts,
//      wherever the message names it (its own list or a lookup table): none
//      the chain lists for the wallet, none of its associated accounts (both
//      token programs) of a mint under way (an open real trade or an open
//      swap intent: mints_under_way.hpp, held or about to be whatever the
//      chain's list says yet), nor its associated accounts of the swap's
//      token; an account this transaction opens for a mint the wallet does
//      not hold may be (a step through another mint);
//    - the arguments, decoded step by step (route plan steps by a table of
//      the swap kinds and their payloads, an unknown kind refused, nothing
//      after the last argument): `in_amount` is the amount asked; the
//      slippage is at most asked.max_slippage_bps; the least output it takes,
//      quoted_out_amount × (10000 − slippage_bps) / 10000, is at least
//      asked.min_out_amount (the order's otherAmountThreshold); the platform
//      fee is at most asked.max_platform_fee_bps, and the second generation's
//      positive-slippage fee is 0 (the agent never asks for one). A second
//      generation plan with a swap kind newer than the table is signed on the
//      pinned accounts and amounts alone (they come before the plan).
//    Not checked: the pools a route passes through and their accounts (which
//    pool, which price), a token account the wallet came to hold since its
//    list was last read other than by a swap of the agent's (the list is read
//    again after every swap the agent sends, and the agent's own are the
//    mints under way until the list shows them), and the platform fee
//    account's owner.
//
//      auto known = co_await accounts.read(tx.message, wallet);   // order_accounts.hpp
//      if (auto safe = swap::check_transaction_matches(tx.message, wallet, asked, *known); !safe) refuse;
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "solana/transaction.hpp"
#include "swap/ultra_records.hpp"

namespace vexarin::swap {

struct OrderAccounts;  // order_accounts.hpp

struct AskedSwap {
    std::string_view input_mint;
    std::string_view output_mint;
    std::uint64_t in_amount = 0;  // base units of the input mint
    // The least output the route may accept: the order's otherAmountThreshold.
    std::uint64_t min_out_amount = 0;
    // The agent's slippage setting, and the most platform fee the route may
    // take (most_platform_fee_bps of ultra_client.hpp: the service's own fee,
    // or the referral fee asked when that is larger).
    std::uint32_t max_slippage_bps = 0;
    std::uint32_t max_platform_fee_bps = 0;
};

core::Status check_order_matches(const JupiterOrderResponse& order, const AskedSwap& asked);

// The aggregator's programs, whose every instruction the check identifies:
// its swap program (its route is read) and its order engine (refused).
inline constexpr std::array<std::string_view, 2> AGGREGATOR_ROUTE_PROGRAMS = {
    "JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4",
    "61DFfeTKM7trxYcPQCM78bJ794ddZprZpAwAnLiwTpYH",
};

// The most a swap may pay its validators beyond the signature fee (0.005 SOL).
inline constexpr std::uint64_t MAX_SWAP_PRIORITY_FEE_LAMPORTS = 5'000'000;

// A buy has the wrapped-SOL mint as input; a sale has it as output. Errors
// begin with the instruction's index when one instruction is at fault
// ("instruction 4 moves the wallet's SOL to an account not its own"), or
// name the total at fault ("the transaction wraps 600000000 lamports of the
// wallet's SOL, more than the 100000000 asked").
// `known` is what order_accounts.hpp read for this message and wallet; a
// message whose lookups it does not cover is refused.
core::Status check_transaction_matches(const solana::Message& message, const solana::PublicKey& wallet,
                                       const AskedSwap& asked, const OrderAccounts& known);

}  // namespace vexarin::swap
