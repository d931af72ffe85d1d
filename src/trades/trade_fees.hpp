// The fee breakdown of a swap, and the estimate of a sale's fees without
// network access that closing a trade books when no other estimate is plugged
// in (TradeNeighbours::estimate_sell_fees).
#pragma once

#include "core/json.hpp"

namespace vexarin::trades {

// The fee breakdown of one swap, in SOL unless named otherwise.
struct TradeFeesBreakdown {
    double input_amount_sol = 0.0;
    double gross_amount_sol = 0.0;
    double vexarin_platform_fee_sol = 0.0;
    double priority_fee_sol = 0.0;
    double network_fee_sol = 0.0;
    double slippage_impact_sol = 0.0;
    double total_fees_sol = 0.0;
    double net_amount_sol = 0.0;
    double effective_price = 0.0;
};

// Keys in the breakdown's declaration order; non-finite numbers are null.
core::OrderedJson to_ordered_json(const TradeFeesBreakdown& fees);

// The fee settings a sell estimate is made with (the code defaults when no
// global configuration is stored).
struct SellFeeSettings {
    double priority_fee_sol = 0.00005;
    double network_fee_sol = 0.000005;
    double slippage_percentage = 1.0;
};

// The estimate of selling `tokens` at `sell_price` without network access: a
// fixed 1 % slippage, a 0.5 % platform fee counted on both legs, plus the two
// flat fees. The slippage setting does not enter it.
TradeFeesBreakdown fixed_rate_sell_estimate(const SellFeeSettings& settings, double tokens, double sell_price);

}  // namespace vexarin::trades
