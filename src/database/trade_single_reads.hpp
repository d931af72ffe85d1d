// One-row reads of a trade by id, for the writers that need one or a few of
// its figures (step execution, the fee-aware close). Each fails with
// sql::NO_ROWS_ERROR when no trade has the id, and with the column-type error
// when a stored value is not of the kind it should be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

core::Result<std::string> get_trade_mint(Database& db, std::string_view trade_id);
// Unix milliseconds.
core::Result<std::int64_t> get_trade_open_date(Database& db, std::string_view trade_id);
core::Result<double> get_trade_amount_sol(Database& db, std::string_view trade_id);

// What a take-profit step needs of its trade; the last three read NULL as 0.
struct TradeStepFigures {
    double buy_price = 0.0;
    double amount_sol = 0.0;
    double original_token_amount = 0.0;
    double remaining_token_amount = 0.0;
    double max_change_pct = 0.0;
};

core::Result<TradeStepFigures> get_trade_step_figures(Database& db, std::string_view trade_id);

}  // namespace vexarin::database
