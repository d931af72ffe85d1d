// What the fee report commands work with (dynamic_fee_commands.hpp,
// swap_cost_command.hpp, fee_diagnostic_commands.hpp), and the small pieces
// their replies share.
//
//   fees::FeeCommandServices services;
//   services.trading_fees = [pool] { return fees::get_trading_fees_config(pool); };
//   services.helius_rpc_url = [] { return app::rpc_url(app::kHeliusRpcUrl); };   // plugged in by app/
//   fees::register_dynamic_fee_commands(router, services);
//
// A figure in a reply says where it comes from: the fee settings are marked
// "fee_source": "settings", and a fee the provider answered carries the Unix
// milliseconds its answer arrived ("measured_at", null for a fallback that no
// answer gave); a priced breakdown says "simulation" or "settings".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/fees_calculator.hpp"
#include "fees/trading_fees.hpp"

namespace vexarin::fees {

inline constexpr const char* HELIUS_NOT_CONFIGURED = "HELIUS_RPC_URL not configured in environment";

struct FeeCommandServices {
    // What each calculator is built with; none: installed_fee_services() at
    // the time of the call.
    std::optional<FeeServices> fees;
    // The stored fee settings; none: the defaults.
    std::function<core::Task<TradingFees>()> trading_fees;
    // The provider URL the process runs with (HELIUS_RPC_URL as the process
    // holds it); none, or no function: not configured.
    std::function<std::optional<std::string>()> helius_rpc_url;
    // Unix milliseconds now; none: core::now_millis.
    std::function<std::int64_t()> now_millis;
    // What a sell's stand-in estimate values the tokens at; none: the token cache.
    TokenPriceLookup token_price;
};

FeeServices fee_services_of(const FeeCommandServices& services);
DynamicFeeCalculator calculator_of(const FeeCommandServices& services);
FeesCalculator fees_calculator_of(const FeeCommandServices& services, const TradingFees& settings);
core::Task<TradingFees> trading_fees_of(const FeeCommandServices& services);

// The configured provider URL: nothing when it is missing or not valid UTF-8
// (any other value, also empty text, counts).
std::optional<std::string> configured_helius_url(const FeeCommandServices& services);

// The fee tables the commands read: the services' own, else the process's.
FeeTables& fee_tables_of(const FeeCommandServices& services);

// The Unix milliseconds of an instant of the tables' clock; null for none.
core::Json measured_at_json(const FeeCommandServices& services, const FeeTables& tables,
                            std::optional<core::Clock::time_point> at);

// Where a priced breakdown's fees come from, in the words every fee
// breakdown reply uses: {"fee_source": "simulation", "measured_at": now} when
// the swap was simulated, {"fee_source": "settings", "measured_at": null}
// when the estimate from the fee settings stood in.
void mark_provenance(core::Json& object, const FeeCommandServices& services, bool simulated);

// The fraction × 100, or 0 when the whole is not above 0.
double percentage_of(double part, double whole);

}  // namespace vexarin::fees
