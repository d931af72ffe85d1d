#include "fees/fee_calculator_commands.hpp"

#include <utility>

#include "fees/fee_calculators.hpp"
#include "fees/fee_reply.hpp"
#include "fees/trading_fees.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {

core::Task<core::Result<core::OrderedJson>> calculate_trade_fees(database_pool::PoolLookup find_pool,
                                                                 double amount_sol, double token_price, bool is_buy,
                                                                 std::optional<double> estimated_slippage) {
    const TradingFees settings = co_await get_trading_fees_config(std::move(find_pool));
    auto breakdown = calculator_trade_fees(settings, amount_sol, token_price, is_buy, estimated_slippage);
    if (!breakdown) co_return breakdown.take_error();
    co_return fee_breakdown_reply(SourcedFees::from_settings(*breakdown));
}

core::Task<core::Json> calculate_breakeven_price(database_pool::PoolLookup find_pool, double buy_price,
                                                 double buy_amount_sol) {
    const TradingFees settings = co_await get_trading_fees_config(std::move(find_pool));
    co_return core::json_number(breakeven_price(settings, buy_price, buy_amount_sol));
}

core::Task<core::Json> calculate_minimum_buy_amount(database_pool::PoolLookup find_pool, double desired_net_sol) {
    const TradingFees settings = co_await get_trading_fees_config(std::move(find_pool));
    co_return core::json_number(minimum_buy_amount(settings, desired_net_sol));
}

void register_fee_calculator_commands(shell::CommandRouter& router, database_pool::PoolLookup find_pool) {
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
