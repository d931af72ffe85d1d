// What a buy reserves (balances/buy_reservations.hpp): the amount and every
// fee its booking books, by the booking's own figures. The automatic buy, the
// manual open and the buy scan's balance check all ask here.
//
//   auto reserving = reserve_buy(available, model::TradeMode::simulation, 0.5);
//   auto reservation = co_await std::move(reserving);       // "Insufficient balance: …"
//   ... the swap simulation books the trade ...
//   auto holding = hold_booked_buy(*reservation, available, trade);   // its booked figures
//
// - real: the swap spends the amount, and the network fee its transaction
//   pays is booked (swap/transaction_fee.hpp), which the order check lets be
//   one signature's fee plus at most MAX_SWAP_PRIORITY_FEE_LAMPORTS
//   (swap/order_check.hpp): the most the booking can book is reserved before
//   the swap, as nothing can be refused after it.
// - simulation: nothing is spent before the trade is stored. Before the swap
//   simulation, what every simulated booking books is reserved: the amount
//   and the platform's share of the estimated buy fees (estimated_buy_fees);
//   the transaction's fee is the simulation's, else the estimate's, so once
//   the simulation has priced the trade the reservation is made the booked
//   trade's (hold_booked_buy), checked again, before the trade is stored.
#pragma once

#include "balances/buy_reservations.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"

namespace vexarin::trading {

// The SOL a buy of `amount_sol` reserves before its swap (above).
double buy_cost_sol(model::TradeMode mode, double amount_sol);

// The SOL a booked trade holds: its amount and its booked fees.
double booked_buy_cost_sol(const model::TradeRecord& trade);

// buy_cost_sol reserved against the available balance every view shows.
core::Task<core::Result<balances::BuyReservation>> reserve_buy(balances::AvailableSol available, model::TradeMode mode,
                                                               double amount_sol);

// The reservation made the booked trade's cost (booked_buy_cost_sol): a
// booking dearer than the reservation is checked against the balance as a
// reservation is, and refused when it does not hold it.
core::Task<core::Status> hold_booked_buy(balances::BuyReservation& reservation, balances::AvailableSol available,
                                         const model::TradeRecord& booked);

}  // namespace vexarin::trading
