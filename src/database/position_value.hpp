// How the store values a position that take-profit steps have partly sold:
// what the executed steps sold and earned, and how many tokens are still
// held. Shared by the trade statistics and the trading-cache load so both
// value an open position the same way.
#pragma once

#include <vector>

#include "model/trade_record.hpp"

namespace vexarin::database {

// Sum of sell_percentage over the steps whose status is exactly "executed".
double executed_sell_percentage(const std::vector<model::TradeStep>& steps);

// Sum of the step P&L values present on the executed steps.
double executed_step_pnl(const std::vector<model::TradeStep>& steps);

// unsold_fraction × original_token_amount in exact decimal arithmetic,
// rounded to 9 decimal places (ties to even) and returned as a double. A
// factor that has no decimal form (not finite, out of range) counts as 0.
double unsold_token_amount(double unsold_fraction, double original_token_amount);

}  // namespace vexarin::database
