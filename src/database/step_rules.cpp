/*
 * Turns take-profit steps into token counts: tokens_already_sold adds up step_token_count over the
 * steps marked executed, and executed_steps hands out the same selection as copies.
 */
#include "database/step_rules.hpp"

namespace vexarin::database {

double step_token_count(const model::TradeStep& step) {
    if (step.sell_token_amount) return *step.sell_token_amount;
    // 2 SOL at a price of 0.5 count as 4 tokens.
    if (step.sell_amount_sol && step.sell_price && *step.sell_price > 0.0) {
        return *step.sell_amount_sol / *step.sell_price;
    }
    return 0.0;
}

std::vector<model::TradeStep> executed_steps(const std::vector<model::TradeStep>& steps) {
    std::vector<model::TradeStep> out;
    for (const auto& step : steps) {
        if (step.status == model::StepStatus::executed) out.push_back(step);
    }
    return out;
}

double tokens_already_sold(const std::vector<model::TradeStep>& steps, std::optional<std::size_t> excluded_position) {
    double sold = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The position indexes the full list, not the shorter one executed_steps returns.
        if (excluded_position && *excluded_position == i) continue;
        if (steps[i].status == model::StepStatus::executed) sold += step_token_count(steps[i]);
    }
    return sold;
}

}  // namespace vexarin::database
