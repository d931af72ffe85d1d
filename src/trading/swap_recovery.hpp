// The swaps the wallet signed and sent whose outcome nobody has booked yet
// (a buy or a sale without a definite answer, a "Success" whose transaction
// the provider does not serve yet, an earlier run's swap the process ended
// before recording), each resolved by its signature's status and its
// transaction on chain, on a task of its own that asks the chain once a
// round, SWAP_POLL_PAUSE apart, until it is settled or can land no more:
//
// - no signature: the swap never left the agent; cleared.
// - failed on chain (by its status or its transaction), or landed with a
//   readable transaction that moved none of the tokens asked: its network
//   fee booked once under its signature (swap::book_untraded_fee), then
//   cleared; while that transaction is not readable the intent stays open,
//   noted failed (it holds back no other swap of its mint, and its status is
//   never asked again), and its fee is asked for until it is booked.
// - unknown once the chain said it can land no more (its blockhash no longer
//   valid, swap::can_signed_swap_still_land, asked before the status each
//   round until it says so; never before its floor): cleared, when the chain
//   never reported it; when it reported it below "confirmed" and then no
//   more, once the wait for a status gives up as well (swap::status_give_up).
//   Until then its intent keeps the accounts its transaction names
//   (swap/kept_swaps.hpp).
// - landed: recorded from what the chain moved, once. A buy is stored as the
//   trade it was prepared as; a full sale closes its trade with the reason it
//   was sent for, or, when the chain sold only part of the tokens it asked,
//   books that part as a sale of its own and leaves the trade open; a
//   take-profit step's sale books its step (naming the sale on it). A sale
//   of a step that another sale of it booked (an earlier version sold a step
//   again while its first sale was unresolved) landed all the same: it is
//   booked as a sale of its own, outside the plan, never cleared unbooked. A
//   sale is booked under its trade's sale claim (swap::claim_sale), which the
//   poll takes as soon as the sale's seller lets it go and holds until the
//   chain tells of the sale (landed or failed: its trade's exits then go on,
//   selling what the wallet holds), and takes again only to book it, so that
//   no seller of this process sells or books the trade while it books. A swap whose trade already holds it
//   (a closed trade, a step that names this sale, or one booked before steps
//   named their sale with exactly its SOL) is only cleared.
// - status or amounts unreadable (the provider unreachable, no wallet): asked
//   again on the next round; a real buy of its mint is refused meanwhile.
//
// A booked swap is finished as one answered at once: the wallet's balance is
// read from the chain and stored as the real balance (before a buy's holder
// lets its reservation go; a buy's stored with its trade, in one write, so
// that no count sees the position beside the SOL it cost), a full sale's close is finished as the seller's
// own (finish_closed_sale: the balance manager, the emptied token account
// closed and the balance read again after it, the announcements and the
// notice), a take-profit step's booking as the
// seller's own (take_profit_execution.hpp's finish_booked_step, under the
// trade's claim: "take-profit-executed", and when the step emptied the wallet
// the trade closed at once on its recorded sales, its emptied account closed
// and the close announced and noticed), and a buy nobody waits for (an
// earlier run's) is followed as an answered one (announced, its sell engine
// started).
//
// At start, before any sell engine or buy scan runs, the earlier run's open
// intents are held (hold_open_swaps: the trade of a sale not known to have
// failed claimed, nothing asked of the chain), and once the trading system has started each is polled in the
// background (poll_held_swaps): no exit ever waits for an unreadable
// transaction, and no engine sells a trade whose sale is still unresolved.
// An intent this process opened belongs to the buy or sale under way that
// sent it (a manual buy may start before the trading system does).
//
//   auto held = co_await hold_open_swaps(services);   // before the engines start
//   poll_held_swaps(services, executor, std::move(held));   // once they run
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "runtime/runtime.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/sales_under_way.hpp"
#include "trades/trade_neighbours.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// What becomes of an emptied token account's close, told once it is known.
using AccountCloseDone = std::function<core::Task<void>(core::Result<std::string> closed)>;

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
    // emptied it is final, and hands `done` what became of it (the close's
    // signature, swap::ALREADY_CLOSED, or why the account stays) once it is
    // known: before it ends, or later when the close waits for the wallet's
    // unlock. `done` finishes it as the seller's close is finished
    // (account_close.hpp: the close's fee booked, the wallet's balance read
    // again with the account's rent back in it). Empty: the account stays.
    std::function<core::Task<void>(std::string owner, std::string mint, std::string sale_signature,
                                   AccountCloseDone done)>
        close_emptied_account;
    // Whether this process opened the intent (swap::opened_by_this_run);
    // empty: every open intent is an earlier run's.
    std::function<bool(std::int64_t intent_id)> opened_this_run;
    // The wallet's chain balance read and stored as the real balance once a
    // swap moved its SOL, as after a swap answered at once
    // (swap::update_balance_after_real_trade); no reader: the stored balance
    // stays as it was.
    swap::BalanceRefreshServices balance_refresh;
    // What a full sale's close is finished with (finish_closed_sale): the sell
    // engines' services; none: the close is only written and its account closed.
    SellEngineServicesPtr sales;
    // A buy stored from the chain that no buyer waits for (an earlier run's),
    // followed as one answered at once (buy_execution.hpp's
    // follow_stored_buy); empty: not followed.
    std::function<core::Task<void>(std::string trade_id)> follow_buy;
};

// How long the poll of a sent swap that is not settled yet waits between two
// rounds; each round asks the chain once.
inline constexpr std::chrono::seconds SWAP_POLL_PAUSE{5};

// What became of an intent, and for a buy stored from the chain the stored
// trade's id. An intent no longer open was settled by someone else: cleared.
// fee_pending: the swap failed on chain (nothing moved), its fee not readable
// yet; the intent stays open until it is booked.
struct SwapIntentResolution {
    enum class Kind { recorded, cleared, left_open, fee_pending };
    Kind kind = Kind::left_open;
    std::string trade_id;
};

// The sale claim of a trade whose sale an earlier run left unresolved,
// shared by every intent of that trade: released once the last one is
// settled.
using HeldSaleClaim = std::shared_ptr<const swap::SaleClaim>;

// The intent of this run (or an earlier run's held at start), asked of the
// chain once a round, SWAP_POLL_PAUSE apart on the chain's clock
// (services.chain.clock), until it is recorded or cleared: booked within one
// pause of its transaction becoming readable, never from an answer, and
// finished as above. `claim`: its trade's sale claim, held for the whole poll
// (else a sale's poll takes the claim on the first round its seller has let
// it go, and holds it to the end; the booking waits a round while another
// seller holds it). This run's sales are handed here by their seller when the
// seller's wait ends without the chain's word (swap/real_sell.hpp), or when
// their transaction is not readable yet. The pool is held only while a round runs: once it
// is gone the poll ends, and the next start polls the intent again. A sale's
// recorded or cleared intent also ends the process-wide record of it as an
// unrecorded sale (unrecorded_sales.hpp). Whoever records the swap first
// books it: the booking refuses a closed trade and a step no longer pending.
// A swap the chain failed whose fee is not readable yet is answered
// fee_pending at once (nothing moved), and its fee is asked for on a task of
// its own on the same pauses until it is booked (or the pool is gone: then
// the next start books it).
core::Task<SwapIntentResolution> poll_swap_intent(SwapRecoveryServices services, std::int64_t intent_id,
                                                  core::Clock::duration pause = SWAP_POLL_PAUSE,
                                                  HeldSaleClaim claim = nullptr);

// An open intent of an earlier run, held for its poll.
struct HeldSwap {
    std::int64_t intent_id = 0;
    HeldSaleClaim claim;  // a sale's trade, claimed
};

// The open intents of earlier runs, a sale's trade claimed for each (not for
// a sale noted failed: it sold nothing); nothing is asked of the chain.
core::Task<std::vector<HeldSwap>> hold_open_swaps(const SwapRecoveryServices& services);

// One held intent polled to its end (poll_swap_intent under its claim), and
// a buy stored from the chain then followed (services.follow_buy).
core::Task<SwapIntentResolution> poll_held_swap(SwapRecoveryServices services, HeldSwap held);

// Each held intent polled on a task of its own on `executor` (poll_held_swap).
void poll_held_swaps(const SwapRecoveryServices& services, core::Executor executor, std::vector<HeldSwap> held);

}  // namespace vexarin::trading
