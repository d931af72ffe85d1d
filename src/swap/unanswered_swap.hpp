// A swap the wallet signed and sent whose answer never came (the answer limit
// passed, the connection broke, the body was unreadable) or is no "Success"
// for its own signature (an error status, any failure code, another
// transaction's signature): its fate is its signature's status. A landed
// swap is answered as if the service had
// answered, with the amounts the chain moved; an expired one settles its
// intent; a failed one ends as failed (end_failed_swap: its fee booked, its
// intent settled once the fee is); one whose status stays unknown keeps its
// intent open for the next start.
//
//   {"chain": {"decimals": 6, "deposited_lamports": 2039280, "fee_lamports": 5000, …, "rent_paid_lamports": 1447680, …},
//    "details": {"execution": {"inputAmountResult": …,
//    "outputAmountResult": …, "signature": …, "status": "Success"}, "order": null}, "intent_id": 7,
//    "provider": "Jupiter Ultra API v3", "signature": "…", "source": "chain", "success": true}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/ledger_store.hpp"
#include "swap/real_trade_services.hpp"
#include "swap/sent_signatures.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/transaction_fee.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::swap {

struct UnansweredSwap {
    std::int64_t intent_id = 0;
    SwapSide side = SwapSide::buy;
    std::string signature;
    std::string wallet;
    std::string mint;
    std::string trade_id;  // handed back in a sale's answer
    // How long the landed swap's transaction is asked for before its outcome
    // is left open (a sale's seller: SALE_TRANSACTION_WAIT).
    core::Clock::duration transaction_limit = std::chrono::seconds(60);
};

// The answer a landed swap would have had, from what the chain moved: a buy's
// input is the SOL the wallet paid besides the network fee and what its own
// token accounts (any mint, wrapped SOL included) took in or gave back, and
// its output the tokens it gained; a sale's input the tokens it gave and its
// output the SOL it gained plus the fee, the same way
// (own_swap_reading.hpp's trade_lamports). A wrapped-SOL account of the
// wallet's that the swap opens or closes, and the wrapped SOL in it, stay the
// wallet's. Rent the transaction paid for good into any other account (a
// pool's per-user account, a fee account the route opens) stays in: it is
// part of what the buy cost, or comes off what the sale brought, so that the
// trade's SOL is what the wallet's moved, to the lamport. The "chain" object
// names every part, and for a sale whose rent outweighed what it brought the
// rest it cost ("shortfall_lamports", sale_shortfall).
core::Json chain_swap_answer(const UnansweredSwap& swap, const ChainSwap& moved);

// The SOL side of a chain answer's amounts (`answered`, lamports) without the
// rent the transaction paid or took back for good: the swap alone, as the
// service's answer and its order count it.
std::uint64_t swap_only_lamports(const ChainSwap& moved, SwapSide side, std::uint64_t answered);

// What a sale's route paid for good beyond what it brought (its SOL, the
// answer's output, then comes out 0; own_swap_reading.hpp's
// sale_shortfall_lamports): booked with the sale's fees. 0 for a buy.
std::uint64_t sale_shortfall(const ChainSwap& moved, SwapSide side);

// Whether a swap's readable transaction moved none of the wallet's tokens
// the way it was asked (a buy gained none, a sale gave none): a failed swap,
// whatever its answer says.
bool moved_nothing(const ChainSwap& moved, SwapSide side);

// A network fee the wallet paid that no trade books: a swap's that failed
// on chain (or whose readable transaction moved nothing), or a token account
// close's. Read from its transaction (meta.fee, `fee`) and written to the
// ledger's fee log under its signature, once (database/ledger_store.hpp's
// record_untraded_fee): a second call for the signature books nothing. True
// when the fee stands in the fee log afterwards (booked now or before); a
// fee that cannot be read or written is logged and answers false.
core::Task<bool> book_untraded_fee(database_pool::DatabasePool& pool, const TransactionFeeReader& fee,
                                   database::UntradedFee kind, std::string signature, std::string trade_id);

// A swap whose transaction is on chain with an error, by its status or its
// transaction: nothing moved but its network fee, which is booked as a failed
// swap's (book_untraded_fee; `trade_id` is the trade a sale was sent for),
// and nothing is booked from any answer. Its intent (if any) is settled once
// the fee is booked; while the transaction is not readable the intent stays
// open, noted failed (database/swap_intents.hpp's failed_at: it holds back
// no other swap of the mint), and is handed to `poll_later`, which books the
// fee once the transaction is readable (empty: the next start does). The log
// says so, and the error is "Swap {signature} failed on chain", of kind
// swap_failed_on_chain.
struct FailedSwap {
    std::optional<std::int64_t> intent_id;
    std::string signature;
    std::string trade_id;
};
core::Task<core::Error> end_failed_swap(database_pool::DatabasePool& pool, const TransactionFeeReader& fee,
                                        FailedSwap swap, const IntentPoll& poll_later);

// The same for the real trade services' swap, the stored balance read again
// once it has ended: the fee left the wallet's SOL, and the caller lets its
// reservation go next.
core::Task<core::Error> end_failed_swap(database_pool::DatabasePool& pool, const RealTradeServices& real,
                                        FailedSwap swap);

// Waits for the signature's outcome (await_signature_outcome, with the
// landing its intent keeps: signed_swap_landing.hpp). Errors: "Swap {signature} failed on chain" (of
// kind swap_failed_on_chain, end_failed_swap with the services'
// resolve_from_chain), "Swap {signature} expired without landing" (settles
// the intent), "Swap {signature} unresolved: {e}" (the intent stays open).
core::Task<core::Result<core::Json>> resolve_unanswered_swap(const RealTradeServices& services,
                                                             database_pool::DatabasePool& pool, UnansweredSwap swap);

}  // namespace vexarin::swap
