// The rules over a trade's take-profit steps that every writer and reader of
// executed steps shares: which steps count as executed, how many tokens one
// step sold, and how many tokens the trade had already sold before a step.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "model/trade_record.hpp"

namespace vexarin::database {

// Tokens one step sold: its sell_token_amount when set; otherwise
// sell_amount_sol / sell_price when both are set and the price is above 0;
// otherwise 0.
double step_token_count(const model::TradeStep& step);

// Copies of the steps whose status is exactly "executed", in stored order.
std::vector<model::TradeStep> executed_steps(const std::vector<model::TradeStep>& steps);

// The token counts of the executed steps summed, leaving out the step at
// `excluded_position` (the one being executed now); 0 for none.
double tokens_already_sold(const std::vector<model::TradeStep>& steps,
                           std::optional<std::size_t> excluded_position = std::nullopt);

}  // namespace vexarin::database
