/*
 * Estimates what a sale would bring from fixed rates and two flat fees, and writes a fee breakdown
 * as JSON with stable key order. The estimate is pure arithmetic on its arguments, so the same
 * input gives the same figures.
 */
#include "trades/trade_fees.hpp"

#include <cmath>

namespace vexarin::trades {

core::OrderedJson to_ordered_json(const TradeFeesBreakdown& f) {
    core::OrderedJson j = core::OrderedJson::object();
    auto put = [&j](const char* key, double value) {
        // JSON has no NaN or infinity; null keeps the key present for readers.
        if (std::isfinite(value)) {
            j[key] = value;
        } else {
            j[key] = nullptr;
        }
    };
    put("input_amount_sol", f.input_amount_sol);
    put("gross_amount_sol", f.gross_amount_sol);
    put("vexarin_platform_fee_sol", f.vexarin_platform_fee_sol);
    put("priority_fee_sol", f.priority_fee_sol);
    put("network_fee_sol", f.network_fee_sol);
    put("slippage_impact_sol", f.slippage_impact_sol);
    put("total_fees_sol", f.total_fees_sol);
    put("net_amount_sol", f.net_amount_sol);
    put("effective_price", f.effective_price);
    return j;
}

TradeFeesBreakdown fixed_rate_sell_estimate(const SellFeeSettings& settings, double tokens, double sell_price) {
    // The order of operations is part of the figures' last digits; keep it.
    // No countable tokens: the sale is all fees rather than infinite amounts
    // written into the trade row.
    if (!std::isfinite(tokens) || tokens < 0.0) tokens = 0.0;
    TradeFeesBreakdown f;
    // 1000 tokens at 0.001 SOL: gross 0.99, platform fee 0.00495, slippage 0.01, total fees 0.0099
    // + 0.000055 = 0.009955, net 0.980045.
    f.gross_amount_sol = (0.99 * sell_price) * tokens;
    f.vexarin_platform_fee_sol = 0.005 * f.gross_amount_sol;
    f.priority_fee_sol = settings.priority_fee_sol;
    f.network_fee_sol = settings.network_fee_sol;
    f.slippage_impact_sol = tokens * sell_price - f.gross_amount_sol;
    // Slippage is left out of the total because the gross is already reduced by it.
    f.total_fees_sol = (2.0 * f.vexarin_platform_fee_sol + f.priority_fee_sol) + f.network_fee_sol;
    f.net_amount_sol = f.gross_amount_sol - f.total_fees_sol;
    // Avoids dividing by zero; with no tokens the net is minus the two flat fees.
    f.effective_price = tokens > 0.0 ? f.net_amount_sol / tokens : 0.0;
    f.input_amount_sol = 0.0;
    return f;
}

}  // namespace vexarin::trades
