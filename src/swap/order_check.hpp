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
//    signer. Accounts are read from the message's own list; an account it
//    reaches through a lookup table is not resolved and counts as a
//    stranger's. Every top-level instruction that names the wallet must be
//    one of these:
//    - a system transfer from the wallet to its own wrapped-SOL account (one
//      that an associated-token-account creation of this transaction opens
//      for the wallet, of the wrapped-SOL mint); on a buy these together are
//      at most the lamports asked, on a sale there are none;
//    - an associated-token-account creation (plain or idempotent) paid by
//      the wallet for the wallet, through the system program and a token
//      program (its rent stays the wallet's);
//    - the token program's close of an account with the wallet as the
//      receiver of its lamports, and SyncNative;
//    - an instruction of the aggregator's route program
//      (AGGREGATOR_ROUTE_PROGRAMS), which moves the input it names into the
//      output; the check does not read inside the route.
//    Anything else that names the wallet is refused: transfers of its SOL or
//    tokens elsewhere, approvals (delegations), authority changes, a close
//    to another account, an account opened for another owner, the wallet's
//    signature lent to any other program. An instruction that does not name
//    the wallet cannot spend with its signature and is left alone, but for
//    the compute budget: the priority fee it sets (price × unit limit) may be
//    at most MAX_SWAP_PRIORITY_FEE_LAMPORTS.
//
//      if (auto safe = swap::check_transaction_matches(tx.message, wallet, asked); !safe) refuse;
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "solana/transaction.hpp"
#include "swap/ultra_records.hpp"

namespace vexarin::swap {

struct AskedSwap {
    std::string_view input_mint;
    std::string_view output_mint;
    std::uint64_t in_amount = 0;  // base units of the input mint
};

core::Status check_order_matches(const JupiterOrderResponse& order, const AskedSwap& asked);

// The programs of the aggregator's route that may act with the wallet's
// signature: the aggregator's swap program and its order engine.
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
core::Status check_transaction_matches(const solana::Message& message, const solana::PublicKey& wallet,
                                       const AskedSwap& asked);

}  // namespace vexarin::swap
