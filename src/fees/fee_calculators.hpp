// What a trade will cost, from the user's fee settings alone: the breakdown
// of a buy or a sell, the price at which selling the bought tokens returns
// what was spent, and what to spend so that an amount remains after fees.
// Plain arithmetic: no request, no stored data.
//
//   auto fees = fees::calculator_trade_fees(settings, 1.0, 0.001, true, std::nullopt);
//   double breakeven = fees::breakeven_price(settings, 0.001, 1.0);
//   double spend = fees::minimum_buy_amount(settings, 0.5);
//
// As everywhere in fees/, the 0.5 % platform fee is taken once from the SOL
// side of each swap, so a sell's total is platform + priority + network just
// like a buy's. A value that cannot be formed (a zero amount under non-zero
// fees) comes out not finite; the command replies write it as null.
#pragma once

#include <optional>

#include "core/result.hpp"
#include "fees/trade_fees.hpp"
#include "fees/trading_fees.hpp"

namespace vexarin::fees {

// The share of its value a sale is expected to keep after slippage.
inline constexpr double SELL_KEPT_SHARE = 0.99;
// How far the break-even search raises the price: at most this many times, by 1 % each.
inline constexpr int BREAKEVEN_RAISES = 5;
inline constexpr double BREAKEVEN_RAISE_FACTOR = 1.01;

// A buy (`is_buy`) spends `amount_sol` on tokens priced `token_price` SOL;
// its slippage impact is `estimated_slippage` percent (the settings' own when
// none is given) of the net amount. A sell sells `amount_sol` worth of tokens
// at `token_price` (the token count from tokens_for_sol) and expects to keep
// SELL_KEPT_SHARE of their value; the slippage arguments are not used there.
// `input_amount_sol` is 0 in every breakdown. Error: a sell's
// TOKEN_COUNT_OUT_OF_RANGE.
core::Result<TradeFeesBreakdown> calculator_trade_fees(const TradingFees& settings, double amount_sol,
                                                       double token_price, bool is_buy,
                                                       std::optional<double> estimated_slippage);

// The lowest price, searched upwards in steps of 1 % from the effective buy
// price, at which selling the tokens bought for `buy_amount_sol` at
// `buy_price` returns at least `buy_amount_sol` after the sale's fees and
// slippage. The search stops after BREAKEVEN_RAISES raises, breaking even or
// not.
double breakeven_price(const TradingFees& settings, double buy_price, double buy_amount_sol);

// What to spend so that `desired_net_sol` remains after the platform fee,
// the configured slippage and one priority and one network fee.
double minimum_buy_amount(const TradingFees& settings, double desired_net_sol);

}  // namespace vexarin::fees
