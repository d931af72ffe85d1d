#include "fees/fee_calculators.hpp"

#include "fees/token_count.hpp"

namespace vexarin::fees {
namespace {

// 1 + PLATFORM_FEE_RATE, written as the one literal the gross-up is meant to be.
constexpr double kPlatformGrossUp = 1.005;

}  // namespace

core::Result<TradeFeesBreakdown> calculator_trade_fees(const TradingFees& settings, double amount_sol,
                                                       double token_price, bool is_buy,
                                                       std::optional<double> estimated_slippage) {
    if (is_buy) {
        TradeFeesBreakdown b = buy_fee_estimate(settings, amount_sol, token_price, estimated_slippage);
        // The calculator states what a trade costs, not what it started from.
        b.input_amount_sol = 0.0;
        return b;
    }
    auto tokens = tokens_for_sol(amount_sol, token_price);
    if (!tokens) return tokens.take_error();
    // The sell estimate's own 1 %: a sale's slippage is not the buy setting.
    return sell_fee_estimate(settings, *tokens, token_price);
}

double breakeven_price(const TradingFees& settings, double buy_price, double buy_amount_sol) {
    const double priority = settings.priority_fee_sol;
    const double network = settings.network_fee_sol;
    const double buy_fees = (buy_amount_sol * PLATFORM_FEE_RATE + priority) + network;
    double price = buy_price * (buy_fees / buy_amount_sol + 1.0);
    const double tokens = buy_amount_sol / buy_price;
    for (int raise = 0; raise < BREAKEVEN_RAISES; ++raise) {
        const double proceeds = (price * SELL_KEPT_SHARE) * tokens;
        const double sell_fees = proceeds * PLATFORM_FEE_RATE + priority + network;
        if (proceeds - sell_fees >= buy_amount_sol) break;
        price *= BREAKEVEN_RAISE_FACTOR;
    }
    return price;
}

double minimum_buy_amount(const TradingFees& settings, double desired_net_sol) {
    return (settings.network_fee_sol + settings.priority_fee_sol) +
           desired_net_sol * (kPlatformGrossUp + settings.slippage_percentage / 100.0);
}

}  // namespace vexarin::fees
