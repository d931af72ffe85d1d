/*
 * Turns the figures of a finished sale into the events that announce it, computing nothing and
 * keeping no state. The caller fills a figures struct completely, since a number left unset goes
 * out as its default 0 and looks like a real value.
 */
#include "events/sale_events.hpp"

namespace vexarin::events {

using core::Json;
using core::json_number;

Event trade_closed_event(const TradeClosedFigures& f) {
    return {"trade-closed", Json{{"buy_price", json_number(f.buy_price)},
                                 {"max_change_pct", json_number(f.max_change_pct)},
                                 {"pnl_pct", json_number(f.pnl_pct)},
                                 {"pnl_sol", json_number(f.pnl_sol)},
                                 {"reason", f.reason},
                                 {"sell_price", json_number(f.sell_price)},
                                 {"trade_id", f.trade_id}}};
}

// The step number is an integer and goes out directly; the floating figures pass through
// json_number, so a NaN price becomes null and the rest of the payload stays usable.
Event take_profit_executed_event(const StepExecutedFigures& f) {
    return {"take-profit-executed", Json{{"current_pct", json_number(f.current_pct)},
                                         {"price", json_number(f.price)},
                                         {"sell_percentage", json_number(f.sell_percentage)},
                                         {"sol_amount", json_number(f.sol_amount)},
                                         {"step", f.step},
                                         {"target_pct", json_number(f.target_pct)},
                                         {"trade_id", f.trade_id}}};
}

}  // namespace vexarin::events
