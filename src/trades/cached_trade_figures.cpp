/*
 * Starts a cached trade's figures at its buy price and works out each later change from that same
 * price, so rounding errors do not add up from one update to the next.
 */
#include "trades/cached_trade_figures.hpp"

#include "core/percent_change.hpp"

namespace vexarin::trades {

CachedTradeFigures CachedTradeFigures::from_trade(const model::TradeRecord& trade) {
    CachedTradeFigures c;
    c.buy_price = trade.buy_price;
    c.amount_sol = trade.amount_sol;
    c.current_price = trade.buy_price;
    c.highest_price = trade.buy_price;
    return c;
}

void apply_price(CachedTradeFigures& c, double price) {
    c.current_price = price;
    // Stops a NaN buy price too, and keeps zero out of the division below.
    if (!(c.buy_price > 0.0)) return;
    const double r = (price - c.buy_price) / c.buy_price;
    c.change_pct = core::percent_change_from_positive(c.buy_price, price);
    // With 10 SOL bought at 2, a price of 3 gives r = 0.5 and a P&L of 5 SOL.
    c.pnl_sol = c.amount_sol * r;
    if (price > c.highest_price) c.highest_price = price;
}

}  // namespace vexarin::trades
