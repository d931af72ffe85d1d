// A real buy whose swap left the wallet but whose outcome the chain has not
// told yet (no definite answer, or a transaction the provider does not serve
// yet), finished on a task of its own: the automatic buy's and a manual
// buy's alike.
//
//   finish_unresolved_buy(executor, pool, services.real,
//                         {.sent = swap, .claim = std::move(claim), .reservation = std::move(held)},
//                         "BUY-ENGINE", follow);
//
// Its intent is asked of the chain again and again (poll_swap_intent): a
// swap that landed is stored once from what the chain moved, within seconds
// of its transaction becoming readable, never from an answer. The mint stays
// claimed and the buy's SOL reserved until then, so that only this mint
// waits; `follow` then runs on the stored trade's id (its announcements, its
// sell engine). A swap still unresolved when the agent stops is left to the
// next start's recovery.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "balances/buy_reservations.hpp"
#include "core/asio.hpp"
#include "runtime/runtime.hpp"
#include "swap/real_trade_services.hpp"
#include "swap/unanswered_swap.hpp"
#include "trading/buy_in_flight.hpp"

namespace vexarin::trading {

struct UnresolvedBuy {
    swap::UnansweredSwap sent;
    std::optional<BuyClaim> claim;
    std::optional<balances::BuyReservation> reservation;
};

// What follows once the chain's record of the buy is stored as a trade.
using FollowRecordedBuy = std::function<core::Task<void>(std::string trade_id)>;

// Spawns the task on `executor`; `tag` names the buyer in the log lines.
void finish_unresolved_buy(core::Executor executor, runtime::PoolPtr pool, const swap::RealTradeServices& real,
                           UnresolvedBuy buy, std::string_view tag, FollowRecordedBuy follow);

}  // namespace vexarin::trading
