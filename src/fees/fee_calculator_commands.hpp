// The fee calculators for the front end (fee_calculators.hpp), on the
// user's current fee settings:
//
//   calculate_trade_fees {amountSol, tokenPrice, isBuy, estimatedSlippage?}
//       the breakdown, "fee_source": "settings" (fee_reply.hpp)
//   calculate_breakeven_price {buyPrice, buyAmountSol}   a number (SOL per token)
//   calculate_minimum_buy_amount {desiredNetSol}         a number (SOL)
//
//   fees::register_fee_calculator_commands(router, rt.owned_pool);
//
// A number that cannot be formed is null. Errors: an amount, price or
// slippage below 0 ("Invalid {argument}: {value} (it must be a number, 0 or
// more)"), and a sell whose token count lies beyond the exact decimal's range
// (TOKEN_COUNT_OUT_OF_RANGE).
#pragma once

#include <optional>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

core::Task<core::Result<core::OrderedJson>> calculate_trade_fees(database_pool::PoolLookup find_pool,
                                                                 double amount_sol, double token_price, bool is_buy,
                                                                 std::optional<double> estimated_slippage);
core::Task<core::Result<core::Json>> calculate_breakeven_price(database_pool::PoolLookup find_pool, double buy_price,
                                                               double buy_amount_sol);
core::Task<core::Result<core::Json>> calculate_minimum_buy_amount(database_pool::PoolLookup find_pool,
                                                                 double desired_net_sol);

// `find_pool` finds the settings (the defaults without a pool).
void register_fee_calculator_commands(shell::CommandRouter& router, database_pool::PoolLookup find_pool);

}  // namespace vexarin::fees
