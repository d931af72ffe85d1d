#include "database/live_trade_money.hpp"

#include <algorithm>
#include <cmath>

#include "database/step_rules.hpp"

namespace vexarin::database {
namespace {

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

LiveTradeMoney live_trade_money(const TradeHolding& h, double price) {
    const double amount = finite_or_zero(h.amount_sol);
    const double fees = finite_or_zero(h.total_fees_sol);
    const double steps_sol = finite_or_zero(h.total_sold_sol);
    const double value = held_tokens_value(h, price);

    // The share sold is what the tokens held no longer are of those bought.
    double sold_share = 0.0;
    // A step that sold tokens for no SOL (its route's rent took all it
    // brought) sold its share all the same.
    const double steps_tokens = tokens_already_sold(h.steps);
    if (steps_sol > 0.0 || steps_tokens > 0.0) {
        const double bought = bought_tokens(h, steps_tokens);
        const double held = tokens_held(h);
        if (positive_finite(bought)) sold_share = std::clamp((bought - held) / bought, 0.0, 1.0);
    }
    const core::PreciseDecimal cost = money_decimal(amount).add(money_decimal(fees));
    const core::PreciseDecimal pnl = money_decimal(value).add(money_decimal(steps_sol)).subtract(cost);
    const core::PreciseDecimal realized =
        money_decimal(steps_sol).subtract(money_decimal(finite_or_zero(sold_share * cost.to_f64())));

    LiveTradeMoney m;
    m.realized_pnl_sol = realized.to_f64();
    // The held part is the rest, so that the two parts add up to the P&L exactly.
    m.unrealized_pnl_sol = pnl.subtract(money_decimal(m.realized_pnl_sol)).to_f64();
    m.pnl_sol = pnl.to_f64();
    return m;
}

double live_trade_price(std::optional<double> cached_price, double last_price, double buy_price) {
    if (cached_price && positive_finite(*cached_price)) return *cached_price;
    if (positive_finite(last_price)) return last_price;
    return finite_or_zero(buy_price);
}

}  // namespace vexarin::database
