// What a swap costs and what remains of it: the breakdown of a buy or a sell
// into the platform fee, the priority and network fees, the value expected to
// be lost to slippage, the total of the fees, the net amount and the price
// per token after fees. The estimates here are plain arithmetic on the user's
// fee settings (trading_fees.hpp) and a known token price; they make no
// request and never fail. The priced operations that simulate the swap first
// build on them and on the slippage clamp below.
//
//   fees::TradingFees settings = co_await fees::get_trading_fees_config(find_pool);
//   auto buy = fees::buy_fee_estimate(settings, 1.0, token.current_price);
//   auto sell = fees::sell_fee_estimate(settings, tokens_held, token.current_price, 5.0);
//   trade.fees_json = fees::trade_fees_json_text(sell);
//
// The platform fee is taken from the SOL side of the swap (the SOL spent on a
// buy, the SOL a sell yields), never from token units, and every total is the
// sum of its parts: platform + priority + network. Slippage is reported on its
// own and is not part of the total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "fees/trading_fees.hpp"

namespace vexarin::fees {

// 0.5 % of the SOL side of every swap.
inline constexpr double PLATFORM_FEE_RATE = 0.005;

// The record's fields and JSON keys are fixed: command replies and the copies
// stored with trades carry them in this order.
struct TradeFeesBreakdown {
    // What the calculation started from: the SOL spent on a buy, the tokens
    // sold on a simulated sell; 0 where a producer leaves it unset (the sell
    // estimate).
    double input_amount_sol = 0.0;
    double gross_amount_sol = 0.0;          // the SOL value the fees are taken from
    double vexarin_platform_fee_sol = 0.0;  // PLATFORM_FEE_RATE of gross_amount_sol
    double priority_fee_sol = 0.0;
    double network_fee_sol = 0.0;
    double slippage_impact_sol = 0.0;  // expected loss to slippage; not in the total
    double total_fees_sol = 0.0;       // platform + priority + network
    double net_amount_sol = 0.0;       // gross − total; may be negative
    double effective_price = 0.0;      // SOL per token after fees; 0 where it cannot be formed

    bool operator==(const TradeFeesBreakdown&) const = default;
};

// Every value a JSON number (1.0 keeps its fraction), a value that is not
// finite null: in field order for an OrderedJson, byte order for a Json.
void to_json(core::Json& j, const TradeFeesBreakdown& fees);
void to_json(core::OrderedJson& j, const TradeFeesBreakdown& fees);
// Compact text, keys in field order: command replies and the copies stored
// with trades.
std::string trade_fees_json_text(const TradeFeesBreakdown& fees);
// The same keys and values as a JSON value, for nesting into a larger reply.
core::Json trade_fees_json(const TradeFeesBreakdown& fees);

// Spending `amount_sol` on a token priced `token_price` SOL: the fees come
// out of the amount spent. The effective price is the token price raised by
// the fees' share of the amount, 0 when the price is not above 0 or nothing
// is left after fees. Slippage is `slippage_percentage` of the net amount
// (the settings' own when none is given).
TradeFeesBreakdown buy_fee_estimate(const TradingFees& settings, double amount_sol, double token_price,
                                    std::optional<double> slippage_percentage = std::nullopt);

// Selling `token_amount` whole tokens priced `token_price` SOL: the SOL
// expected after slippage (1 % when none is given; the settings' slippage is
// not used on this side) is what the fees are taken from; the slippage impact
// is the value lost to it. The effective price is the net SOL per token, 0
// for no tokens. `input_amount_sol` stays 0.
TradeFeesBreakdown sell_fee_estimate(const TradingFees& settings, double token_amount, double token_price,
                                     std::optional<double> slippage_percentage = std::nullopt);

// The settings' (priority_fee_sol, network_fee_sol), unchanged.
std::pair<double, double> current_fees(const TradingFees& settings);

// ---------------------------------------------------------------- slippage of a priced swap

enum class SwapSide { buy, sell };

struct SwapSlippage {
    double percentage = 0.0;  // within MIN..MAX_SLIPPAGE_PERCENTAGE
    std::uint32_t bps = 0;    // percentage × 100, truncated: 0.29 % is 28 bps
};

// The slippage a priced swap works with: `requested` limited to 0..50 % (NaN
// counts as 0) and its basis points. When the percentage used differs from
// the one requested, logs a warning naming both: "⚠️ SLIPPAGE CLAMPED -
// Original: 80%, Used: 50% (max 50%)" for a buy, "⚠️ SELL SLIPPAGE CLAMPED - …"
// for a sell.
SwapSlippage clamp_swap_slippage(double requested, SwapSide side);

}  // namespace vexarin::fees
