// The outcome of a swap fee simulation (DynamicFeeCalculator::
// simulate_swap_transaction), and how its fees are read from the provider's
// simulation value.
//
// A buy pays `input_amount_sol` for `output_amount_tokens`; a sell receives
// `out_amount` (= `input_amount_sol`) SOL for its tokens. A failed simulation
// is an error, never a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vexarin::fees {

// The fee a simulation reply without one is taken to cost, and the base fee
// taken off to estimate a priority fee.
inline constexpr std::uint64_t FALLBACK_TRANSACTION_FEE_LAMPORTS = 5000;

struct SwapSimulationResult {
    bool success = true;
    double total_fee_sol = 0.0;
    double priority_fee_sol = 0.0;
    double network_fee_sol = 0.0;       // total - priority, never below 0
    double slippage_impact_sol = 0.0;   // price impact % / 100 × the SOL side
    double effective_price = 0.0;       // SOL per token
    double input_amount_sol = 0.0;      // buy: SOL paid; sell: SOL received
    double output_amount_tokens = 0.0;  // buy: tokens received; sell: 0
    double out_amount = 0.0;            // buy: 0; sell: SOL received
    std::string transaction_base64;     // the aggregator's transaction, not the signed copy
    std::vector<std::string> simulation_logs;
};

// The eleven fields as a JSON object (keys sorted, non-finite floats null).
core::Json swap_simulation_json(const SwapSimulationResult& result);
void to_json(core::Json& out, const SwapSimulationResult& result);

struct SimulatedFees {
    std::uint64_t total_lamports = 0;
    std::uint64_t priority_lamports = 0;
    std::uint64_t network_lamports = 0;
};

// total: the value's "fee" when an unsigned integer, else 5000; priority: its
// "prioritizationFee" when an unsigned integer, else the swap build's
// prioritization fee, else total - 5000 (0 below that); network: total -
// priority (0 below that).
SimulatedFees simulated_fees(const core::Json& value, std::optional<std::uint64_t> prioritization_fee_lamports);

// The string elements of the value's "logs" array, in order.
std::vector<std::string> simulation_logs(const core::Json& value);

}  // namespace vexarin::fees
