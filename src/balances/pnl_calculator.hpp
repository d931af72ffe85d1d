// Exact profit and loss of a real trade, read from the two swap results it
// stores: lamports paid into the buy (fees included) and lamports received
// from the sell (after fees), both in SOL as the swap service reported them.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace vexarin::balances::pnl_calculator {

struct ExactPnl {
    double pnl_sol = 0.0;  // received - spent
    double pnl_pct = 0.0;  // pnl / spent * 100; 0 when nothing was spent
};

// details.execution.totalInputAmount of the buy result, in SOL. The amount
// must be a JSON string of an unsigned integer ("+" allowed) within uint64.
// Errors: "Failed to parse buy response: {e}",
// "Buy response missing details.execution",
// "Buy execution missing totalInputAmount".
core::Result<double> extract_sol_spent(std::string_view buy_response);

// details.execution.outputAmountResult of the sell result, in SOL; the same
// rules and errors with "sell"/"Sell" and outputAmountResult.
core::Result<double> extract_sol_received(std::string_view sell_response);

// Parses both texts (buy first), reads spent then received, prints the two
// "[PNL-CALC]" lines to standard output and returns the net P&L.
core::Result<ExactPnl> calculate_exact_pnl(std::string_view buy_response,
                                           std::string_view sell_response);

}  // namespace vexarin::balances::pnl_calculator
