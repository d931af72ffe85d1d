/*
 * Serves the three fee calculators as commands: each refuses numbers below 0, then awaits the
 * user's fee settings through the pool lookup, then hands both to the plain arithmetic of
 * fee_calculators. The refusal comes first, so a bad argument never costs a settings read. Nothing
 * is kept between calls, and the registered handlers give each call its own copy of the lookup.
 */
#include "fees/fee_calculator_commands.hpp"

#include <string_view>
#include <utility>

#include "core/amount_arg.hpp"

#include "fees/fee_calculators.hpp"
#include "fees/fee_reply.hpp"
#include "fees/trading_fees.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {

core::Task<core::Result<core::OrderedJson>> calculate_trade_fees(database_pool::PoolLookup find_pool,
                                                                 double amount_sol, double token_price, bool is_buy,
                                                                 std::optional<double> estimated_slippage) {
    // A negative amount, price or slippage prices nothing real: it only turns the fees negative.
    for (const auto& [name, value] : {std::pair<std::string_view, double>{"amountSol", amount_sol},
                                      {"tokenPrice", token_price},
                                      {"estimatedSlippage", estimated_slippage.value_or(0.0)}}) {
        // Arguments are checked in the order listed, and the first refused one is named in the
        // error. A missing slippage is checked as 0 and so passes, but it still reaches the
        // calculator as missing, so that a buy uses the settings' own percentage.
        if (auto error = core::refused_amount(name, value)) co_return *error;
    }
    const TradingFees settings = co_await get_trading_fees_config(std::move(find_pool));
    auto breakdown = calculator_trade_fees(settings, amount_sol, token_price, is_buy, estimated_slippage);
    if (!breakdown) co_return breakdown.take_error();
    co_return fee_breakdown_reply(SourcedFees::from_settings(*breakdown));
}

core::Task<core::Result<core::Json>> calculate_breakeven_price(database_pool::PoolLookup find_pool, double buy_price,
                                                               double buy_amount_sol) {
    if (auto error = core::refused_amount("buyPrice", buy_price)) co_return *error;
    if (auto error = core::refused_amount("buyAmountSol", buy_amount_sol)) co_return *error;
    const TradingFees settings = co_await get_trading_fees_config(std::move(find_pool));
    // With buyPrice 0.001, buyAmountSol 1 and priority and network fees of 0.001 together, the
    // search starts at 0.001006, falls short there and again after one raise, and stops after the
    // second at about 0.001026.
    co_return core::json_number(breakeven_price(settings, buy_price, buy_amount_sol));
}

core::Task<core::Result<core::Json>> calculate_minimum_buy_amount(database_pool::PoolLookup find_pool,
                                                                 double desired_net_sol) {
    if (auto error = core::refused_amount("desiredNetSol", desired_net_sol)) co_return *error;
    const TradingFees settings = co_await get_trading_fees_config(std::move(find_pool));
    // With 0.5 wanted, slippage at 1 % and priority and network fees of 0.001 together, this gives
    // 0.001 + 0.5 × 1.015 = 0.5085.
    co_return core::json_number(minimum_buy_amount(settings, desired_net_sol));
}

void register_fee_calculator_commands(shell::CommandRouter& router, database_pool::PoolLookup find_pool) {
    // The names stand in the same order as the lambda's parameters; a new argument goes into the
    // same place in both.
    router.add_async("calculate_trade_fees", {"amountSol", "tokenPrice", "isBuy", "estimatedSlippage"},
                     [find_pool](double amount_sol, double token_price, bool is_buy,
                                 std::optional<double> estimated_slippage) {
                         return calculate_trade_fees(find_pool, amount_sol, token_price, is_buy, estimated_slippage);
                     });
    router.add_async("calculate_breakeven_price", {"buyPrice", "buyAmountSol"},
                     [find_pool](double buy_price, double buy_amount_sol) {
                         return calculate_breakeven_price(find_pool, buy_price, buy_amount_sol);
                     });
    router.add_async("calculate_minimum_buy_amount", {"desiredNetSol"}, [find_pool](double desired_net_sol) {
        return calculate_minimum_buy_amount(find_pool, desired_net_sol);
    });
}

}  // namespace vexarin::fees
