// FeesCalculator: the fee breakdown of a buy or a sell priced by simulating
// the swap first (DynamicFeeCalculator::simulate_swap_transaction), with the
// estimates of trade_fees.hpp standing in when the simulation fails the way
// it is expected to in simulation mode (the simulation wallet holds no
// account for the token).
//
//   auto config = co_await fees::get_trading_fees_config(pool);
//   fees::FeesCalculator calculator(fees::DynamicFeeCalculator{}, std::move(config));
//   auto priced = co_await calculator.calculate_sell_fees_with_helius_simulation(mint, tokens, 1.0, price);
//   if (!priced) ...                      // "❌ SELL SIMULATION PIPELINE FAILED: {e}"
//   priced->breakdown.net_amount_sol;     // the SOL the sale yields after fees
//   priced->simulation;                   // none when the estimate stood in
//
// Every total is the sum of its parts: the 0.5 % platform fee on the SOL side
// once, plus the simulated (or configured) priority and network fees. A
// successful simulation counts once in the simulation totals (the simulation
// counts itself); a stand-in estimate counts once as a fallback; any other
// failure counts nothing. Build one for each use; it keeps no state.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/trade_fees.hpp"
#include "fees/trading_fees.hpp"

namespace vexarin::fees {

struct PricedSwapFees {
    TradeFeesBreakdown breakdown;
    // Present when the simulation succeeded; none when the estimate stood in.
    std::optional<SwapSimulationResult> simulation;
};

// The token's current price in SOL per whole token, when one is known.
using TokenPriceLookup = std::function<std::optional<double>(const std::string& mint)>;

// The price the token cache holds for the mint (a current price above 0).
std::optional<double> cached_token_price(const std::string& mint);

// True for the simulation error that means "the simulation wallet has no
// account for this token": the estimates stand in for it. The simulation
// marks its own such error not_found; elsewhere the provider's
// "AccountNotFound" in the text is the only sign of it.
bool is_expected_simulation_failure(const core::Error& error);

class FeesCalculator {
public:
    FeesCalculator(DynamicFeeCalculator dynamic, TradingFees settings, TokenPriceLookup price = cached_token_price);

    const TradingFees& settings() const { return settings_; }

    // Spending `amount_sol` on the token. Errors: "❌ SIMULATION PIPELINE
    // FAILED: {e}" for a simulation error other than the expected one.
    core::Task<core::Result<PricedSwapFees>> calculate_buy_fees_with_helius_simulation(
        std::string mint, double amount_sol, double slippage_percentage) const;

    // Selling `token_amount` whole tokens for SOL. When the estimate stands
    // in, the tokens are valued at `current_price` (else the price lookup's,
    // else 0). Errors: "❌ SELL SIMULATION PIPELINE FAILED: {e}".
    core::Task<core::Result<PricedSwapFees>> calculate_sell_fees_with_helius_simulation(
        std::string mint, double token_amount, double slippage_percentage,
        std::optional<double> current_price = std::nullopt) const;

    // The estimates and the configured fees, as in trade_fees.hpp.
    TradeFeesBreakdown buy_estimate(double amount_sol, double token_price,
                                    std::optional<double> slippage_percentage = std::nullopt) const;
    TradeFeesBreakdown sell_estimate(double token_amount, double token_price,
                                     std::optional<double> slippage_percentage = std::nullopt) const;
    std::pair<double, double> current_fees() const;

private:
    DynamicFeeCalculator dynamic_;
    TradingFees settings_;
    TokenPriceLookup price_;
};

}  // namespace vexarin::fees
