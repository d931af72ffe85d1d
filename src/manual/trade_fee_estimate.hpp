// A quick fixed-rate estimate of what a swap of some SOL costs, in lamports:
// the exchange fee, the network fee and a slippage allowance, with their sum.
// An estimate only: no fill logs it (a trade's fill logs the fees the trade
// booked, booked_fill.hpp), and what a buy reserves is trading/buy_cost.hpp's.
// No network, database or settings.
//
//   core::Json fees = trade_fee_estimate("SIM", 1.0);
//   // {"exchange_fee_lamports": "2500000", "network_fee_lamports": "5000",
//   //  "slippage_lamports": "1500000", "total_fee_lamports": "4005000",
//   //  "exchange_fee_sol": 0.0025, …, "total_fee_sol": 0.004005, "fee_mode": "SIM"}
//
// Only the exact text "REAL" takes the real rates (30 bp and 10,000 lamports);
// every other text, "real" included, the simulation's (25 bp and 5,000).
// Slippage is 15 bp in both. Every figure saturates: it never wraps.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.hpp"

namespace vexarin::manual {

inline constexpr std::uint64_t REAL_EXCHANGE_FEE_BPS = 30;
inline constexpr std::uint64_t SIM_EXCHANGE_FEE_BPS = 25;
inline constexpr std::uint64_t REAL_NETWORK_FEE_LAMPORTS = 10'000;
inline constexpr std::uint64_t SIM_NETWORK_FEE_LAMPORTS = 5'000;
inline constexpr std::uint64_t SLIPPAGE_ALLOWANCE_BPS = 15;

// SOL × 10^9 as lamports: negative or NaN → 0, beyond the range → the largest value.
std::uint64_t sol_to_lamports_saturating(double sol);

core::Json trade_fee_estimate(std::string_view mode, double amount_sol);

}  // namespace vexarin::manual
