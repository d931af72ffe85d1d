// The two front-end events the sell engine shapes itself: a full sale's
// "trade-closed" and a take-profit step's "take-profit-executed". Every
// number is finite: one that is not goes out as null.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "events/event.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::trading {

// {buy_price, max_change_pct, pnl_pct, pnl_sol, reason, sell_price, trade_id}
struct TradeClosedFigures {
    std::string trade_id;
    double sell_price = 0.0;
    double pnl_pct = 0.0;
    double pnl_sol = 0.0;
    std::string reason;
    double buy_price = 0.0;
    double max_change_pct = 0.0;
};
events::Event trade_closed_event(const TradeClosedFigures& figures);

// {current_pct, price, sell_percentage, sol_amount, step, target_pct, trade_id}
struct StepExecutedFigures {
    std::string trade_id;
    std::uint64_t step = 0;
    double target_pct = 0.0;
    double current_pct = 0.0;
    double sell_percentage = 0.0;
    double sol_amount = 0.0;
    double price = 0.0;
};
events::Event take_profit_executed_event(const StepExecutedFigures& figures);

// Emits through the trade neighbours; a delivery the framework reports by
// throwing comes back as a failure, so a seller never ends on it.
core::Status emit_sale_event(const trades::TradeNeighbours& n, const trades::AppHandlePtr& app,
                             events::Event event);

}  // namespace vexarin::trading
