// A simulation buy: what a buy would bring and cost, priced the way the chain
// would price it, with nothing signed by the wallet or sent. It runs the real
// buy's spread gate (the simulation wallet as taker), asks the quote API for a
// quote at 500 basis points of slippage, has the swap built for the
// simulation wallet and simulates that transaction at the RPC provider to
// learn its fee. The buy engine stores the simulated trade from the answer
// and reads its fee from "calculated_values" → "helius_fee_sol":
//
//   {"calculated_values": {"amount_sol", "effective_price", "helius_fee_sol", "tokens_bought"},
//    "helius_simulation": <the provider's value, or {"fee", "logs"} when it failed>,
//    "jupiter_quote": {"in_amount", "other_amount_threshold", "out_amount",
//                      "price_impact_pct", "slippage_bps", "swap_mode"},
//    "signature": "SIM_<random>", "simulation_mode": true, "success": true}
//
// Tokens bought are the quote's output in the token's own decimals, as the
// provider reports them (never a guess); a buy whose decimals cannot be
// learnt fails rather than price the trade a thousand times off.
//
// Errors, in the order they can occur: "Amount must be positive" (nothing
// asked, nothing recorded); the spread gate's "🚫 SIMULATION BLOCKED: …"
// texts (each recorded with the attempt tracker); "Failed to get Jupiter
// quote: {e}"; "Failed to build swap transaction: {e}"; "Failed to get token
// decimals: {e}". A failed fee simulation is not a failure: the fee is then
// estimated. Nothing is written to the database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "runtime/runtime.hpp"
#include "swap/quote_client.hpp"
#include "swap/ultra_client.hpp"

namespace vexarin::swap {

// The slippage the simulation's quote asks for, whatever the settings say.
inline constexpr std::uint32_t SIMULATION_QUOTE_SLIPPAGE_BPS = 500;
// The fee when the simulation reply names none, and the network's base fee
// added to the swap's priority fee when the simulation failed.
inline constexpr std::uint64_t SIMULATION_BASE_FEE_LAMPORTS = 5000;
// The estimate of a failed simulation whose swap carries no priority fee.
inline constexpr std::uint64_t SIMULATION_FALLBACK_FEE_LAMPORTS = 15000;

struct SimulationBuyServices {
    // The application object's pool (a bounded wait) for the spread limit;
    // null or empty: the default limit.
    std::function<core::Task<runtime::PoolPtr>()> pool;
    // Fresh clients for each buy.
    std::function<std::shared_ptr<const JupiterUltraClient>()> ultra_client;
    std::function<std::shared_ptr<const QuoteClient>()> quote_client;
    // Empty: a calculator on the installed fee services.
    std::function<fees::DynamicFeeCalculator()> fee_calculator;
};

struct SimulationBuyRequest {
    std::string mint;
    std::string symbol;  // for the log only
    std::string name;    // not used
    double amount_sol = 0.0;
    // SOL per token; the effective price when the quote brings no tokens.
    double current_price = 0.0;
};

core::Task<core::Result<core::Json>> execute_simulation_buy_trade(const SimulationBuyServices& services,
                                                                  SimulationBuyRequest request);

// The fee a failed simulation is taken to cost: the swap's priority fee plus
// the base fee (saturating), or SIMULATION_FALLBACK_FEE_LAMPORTS without one.
std::uint64_t estimated_simulation_fee(std::optional<std::uint64_t> prioritization_fee_lamports);

// The quote's output in tokens: `out_amount` read as an unsigned decimal
// integer (an optional leading '+'; anything else, or an overflow, is 0),
// divided by 10^decimals.
double tokens_of_out_amount(std::string_view out_amount, std::uint8_t decimals);

}  // namespace vexarin::swap
