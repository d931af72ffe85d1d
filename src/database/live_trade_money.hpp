// The money of a trade that is still open or partly sold, by the one rule
// every balance, statistic and row counts it with:
//
//   sold share   s = (tokens bought − tokens held) / tokens bought
//                (0 while no step has brought any SOL)
//   realised     = the steps' SOL − s × (amount + every fee booked so far)
//   unrealised   = tokens held × price − (1 − s) × (amount + every fee booked so far)
//   P&L          = realised + unrealised
//                = tokens held × price + the steps' SOL − amount − every fee booked
//
// The amount and the fees belong to the tokens by count: the part sold takes
// its share into realised, the part held keeps the rest. (A step's own fee is
// booked into the trade's fee total, not apart from the buy's, so the fees are
// shared as the amount is.) A closed trade's money is its net P&L; the
// P&L of a trade, open or closed, is what it changed the balance by.
//
//   auto money = database::live_trade_money(database::holding_of(trade), price);
#pragma once

#include <optional>

#include "database/trade_settlement.hpp"

namespace vexarin::database {

struct LiveTradeMoney {
    double realized_pnl_sol = 0.0;
    double unrealized_pnl_sol = 0.0;
    double pnl_sol = 0.0;  // realised + unrealised, in exact decimal
};

// Non-finite inputs count as 0; a price that is not a finite number above 0
// values the held tokens at 0.
LiveTradeMoney live_trade_money(const TradeHolding& holding, double price);

// The price a live trade is valued at now: the token cache's price when it
// holds a finite one above 0, else the trade's last recorded price when above
// 0, else its buy price.
double live_trade_price(std::optional<double> cached_price, double last_price, double buy_price);

}  // namespace vexarin::database
