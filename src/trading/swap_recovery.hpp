// At start, before any sell engine or buy scan runs: every swap intent a
// previous run left open (database/swap_intents.hpp) is resolved by its
// signature's status on chain.
//
// - no signature: the swap never left the agent; cleared.
// - failed on chain (by its status or its transaction), or landed with a
//   readable transaction that moved none of the tokens asked: its network
//   fee booked once under its signature (swap::book_untraded_fee), then
//   cleared; while that transaction is not readable the intent stays open,
//   noted failed (it holds back no other swap of its mint), for whatever
//   resolves it next to book the fee.
// - unknown once its blockhash expired: cleared.
// - landed: recorded from what the chain moved, once. A buy is stored as the
//   trade it was prepared as (the trading system then starts its sell engine
//   with the others); a full sale closes its trade with the reason it was
//   sent for, or, when the chain sold only part of the tokens it asked,
//   books that part as a sale of its own and leaves the trade open; a
//   take-profit step's sale books its step. A sale that left the wallet none
//   of the mint closes its emptied token account. A swap whose trade already
//   holds it is only cleared.
// - status or amounts unreadable (the provider unreachable, no wallet): left
//   open for the next start; a real buy of its mint is refused meanwhile.
//
// Only an earlier run's intents: one this process opened belongs to the buy
// or sale under way that sent it (a manual buy may start before the trading
// system does), which records it itself.
//
//   auto report = co_await resolve_open_swaps(services);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "runtime/runtime.hpp"
#include "swap/chain_rpc.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::trading {

struct SwapRecoveryServices {
    runtime::PoolPtr pool;
    swap::ChainRpcServices chain;
    // The wallet's address (the stored public key; the wallet may be locked).
    std::function<std::optional<std::string>()> wallet;
    // Unix milliseconds, to age the signatures.
    std::function<std::int64_t()> now_ms;
    // For a step's booking (its announcements).
    trades::TradeNeighbours neighbours;
    // Closes the wallet's emptied token account of a mint once the sale that
    // emptied it is final: the close's signature or swap::ALREADY_CLOSED.
    // Empty: the account stays.
    std::function<core::Task<core::Result<std::string>>(std::string owner, std::string mint,
                                                        std::string sale_signature)>
        close_emptied_account;
    // Whether this process opened the intent (swap::opened_by_this_run);
    // empty: every open intent is an earlier run's.
    std::function<bool(std::int64_t intent_id)> opened_this_run;
};

struct SwapRecoveryReport {
    std::size_t recorded = 0;
    std::size_t cleared = 0;
    std::size_t left_open = 0;
};

core::Task<SwapRecoveryReport> resolve_open_swaps(const SwapRecoveryServices& services);

// One open intent of this run resolved the same way (a buy whose swap left
// without a definite answer): what became of it, and for a buy stored from
// the chain the stored trade's id. An intent no longer open was settled by
// someone else: cleared. fee_pending: the swap failed on chain (nothing
// moved), its fee not readable yet; the intent stays open until it is booked.
struct SwapIntentResolution {
    enum class Kind { recorded, cleared, left_open, fee_pending };
    Kind kind = Kind::left_open;
    std::string trade_id;
};

core::Task<SwapIntentResolution> resolve_swap_intent(const SwapRecoveryServices& services, std::int64_t intent_id);

// How long the poll of a sent swap whose transaction is not readable yet
// waits between two rounds (each round itself asks the chain every few
// seconds for up to a minute).
inline constexpr std::chrono::seconds SWAP_POLL_PAUSE{5};

// The swap of an open intent of this run whose transaction cannot be read
// yet (a "Success" whose transaction the provider does not serve, a buy or a
// sale booked only from the chain): resolve_swap_intent, again and again on
// the chain's clock (services.chain.clock) while it stays open, so that it is
// booked within seconds of its transaction becoming readable, and never from
// an answer. The pool is held only while a round runs: once it is gone the
// poll ends, and the next start's recovery resolves the intent. A sale's
// recorded, cleared or failed intent also ends the process-wide record of it
// as an unrecorded sale (unrecorded_sales.hpp). Whoever records the swap first
// books it: the booking refuses a closed trade and a step no longer pending.
// A swap the chain failed whose fee is not readable yet is answered
// fee_pending at once (nothing moved), and its fee is asked for on a task of
// its own on the same pauses until it is booked (or the pool is gone: then
// the next start books it).
core::Task<SwapIntentResolution> poll_swap_intent(SwapRecoveryServices services, std::int64_t intent_id,
                                                  core::Clock::duration pause = SWAP_POLL_PAUSE);

}  // namespace vexarin::trading
