// The two events of the sell engine's sales (keys in byte order; a number that
// is not finite goes out as null):
//
//   trade-closed          {buy_price, max_change_pct, pnl_pct, pnl_sol, reason, sell_price, trade_id}
//                         a full sale closed the trade
//   take-profit-executed  {current_pct, price, sell_percentage, sol_amount, step, target_pct, trade_id}
//                         a take-profit step sold its part
#pragma once

#include <cstdint>
#include <string>

#include "events/event.hpp"

namespace vexarin::events {

struct TradeClosedFigures {
    std::string trade_id;
    double sell_price = 0.0;
    double pnl_pct = 0.0;
    double pnl_sol = 0.0;
    std::string reason;
    double buy_price = 0.0;
    double max_change_pct = 0.0;
};
Event trade_closed_event(const TradeClosedFigures& figures);

struct StepExecutedFigures {
    std::string trade_id;
    std::uint64_t step = 0;
    double target_pct = 0.0;
    double current_pct = 0.0;
    double sell_percentage = 0.0;
    double sol_amount = 0.0;
    double price = 0.0;
};
Event take_profit_executed_event(const StepExecutedFigures& figures);

}  // namespace vexarin::events
