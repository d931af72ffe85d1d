// What a trade will really cost, asked before the user confirms it: the fee
// breakdown of a buy or a sell priced through a simulated swap (the
// FeesCalculator of fees_calculator.hpp), with estimates from the fee
// settings standing in when the simulation fails.
//
//   calculate_trade_fees_with_jupiter {mint, amountSol, isBuy, tokenDecimals?}
//   preview_trade_fees {mint, amountSol, isBuy}
//       the breakdown with its "fee_source" and "measured_at" (fee_reply.hpp)
//
//   fees::register_swap_quote_fee_commands(router, services);
//
// A buy spends `amountSol`; a sell sells `amountSol` worth of the token at
// its current price: the live price the token cache holds, else the stored
// one (the token count from tokens_for_sol). Both sides are
// simulated with 1 % slippage, and every stand-in uses the same 1 %.
// `tokenDecimals` is accepted and not used: the simulation asks the provider.
//
// Both refuse an amount below 0 or not finite before any lookup or quote:
// "Invalid amountSol: {x} (it must be a number, 0 or more)". Otherwise
// calculate_trade_fees_with_jupiter fails only on a sell: "Application not
// initialized", "Token not found in database" (no stored record, or the read
// failed), TOKEN_PRICE_NOT_AVAILABLE (neither price above 0),
// TOKEN_COUNT_OUT_OF_RANGE. A failed quote or simulation is logged
// and replaced by the estimate, so a buy always gets a breakdown.
// preview_trade_fees answers the same; when that fails it prices the trade
// with calculate_trade_fees at the current price and 1 % slippage, and fails
// only when that lookup fails too, with the same texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/fees_calculator.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

inline constexpr std::string_view APPLICATION_NOT_INITIALIZED = "Application not initialized";
inline constexpr std::string_view TOKEN_NOT_FOUND_IN_DATABASE = "Token not found in database";
inline constexpr std::string_view TOKEN_PRICE_NOT_AVAILABLE =
    "No current price for this token - the sale cannot be priced";
// The slippage every priced preview works with, in percent.
inline constexpr double PREVIEW_SLIPPAGE_PERCENTAGE = 1.0;

// The application object's pool: nullopt when no application object is
// registered; otherwise its pool (null when it has none), taken under the
// object's lock, which is waited for as long as it takes and released before
// the pool is used.
using AppPoolLookup = std::function<core::Task<std::optional<std::shared_ptr<database_pool::DatabasePool>>>()>;

struct SwapQuoteFeeServices {
    database_pool::PoolLookup settings_pool;  // where the fee settings are read (get_trading_fees_config)
    AppPoolLookup app_pool;                   // where the token's stored price is read
    // A calculator for each call; none: one on the installed fee services.
    std::function<DynamicFeeCalculator()> calculator;
    // The token cache's live price: what a sell is priced at (and what a
    // simulated sell's stand-in falls back on).
    TokenPriceLookup price = cached_token_price;
    // When a simulation answered, in Unix milliseconds; none: the corrected wall clock.
    std::function<std::int64_t()> now_millis;
};

core::Task<core::Result<core::OrderedJson>> calculate_trade_fees_with_jupiter(
    const SwapQuoteFeeServices& services, std::string mint, double amount_sol, bool is_buy,
    std::optional<std::uint8_t> token_decimals = std::nullopt);

core::Task<core::Result<core::OrderedJson>> preview_trade_fees(const SwapQuoteFeeServices& services, std::string mint,
                                                               double amount_sol, bool is_buy);

void register_swap_quote_fee_commands(shell::CommandRouter& router, SwapQuoteFeeServices services);

}  // namespace vexarin::fees
