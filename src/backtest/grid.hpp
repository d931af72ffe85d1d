// The optimiser's grid: how many parameter sets it holds, which grids are
// refused before any work, and the fixed quick grid.
//
// A grid is walked with eight nested loops, entry_score outermost and
// min_buy_sell_ratio innermost; each loop starts at its lowest value and adds
// its step while the value is at most its highest (floats accumulate the sum,
// never min + k × step, so a step that does not divide the range exactly may
// visit one value more or fewer than the count formula says).
#pragma once

#include <cstdint>
#include <string_view>

#include "backtest/records.hpp"
#include "core/result.hpp"

namespace vexarin::backtest {

// More sets than this are refused: every result is kept in memory.
inline constexpr std::uint64_t MAX_GRID_SETS = 100'000;

// The product of the eight per-parameter counts in 64-bit unsigned arithmetic
// (wrapping): floats count floor((max − min) / step) + 1, a negative quotient
// counting 0 and one of 2^64 or more 2^64 − 1; bundle_threshold counts
// (max − min) / step + 1 in 32-bit unsigned division; bundle_timeframe_ms the
// same in 64-bit signed division. A range whose highest value is below its
// lowest counts 1 here (its walk visits nothing).
std::uint64_t calculate_total_combinations(const OptimizationParams& grid);

// Refuses, before any work, with "Invalid optimization grid: {key}": a value
// that is not finite or a step not above 0 (the key of that value), integer
// stepping that would pass its type's largest value (the step's key), or a
// walk of more than MAX_GRID_SETS sets ("combinations"). A range whose
// lowest value is above its highest is fine: the walk then visits nothing.
core::Status check_grid(const OptimizationParams& grid);

// 40–70 step 10, bundles of 5–10 step 5 within 500–2000 ms step 500, take
// profit 20–100 step 20, stop loss 10–20 step 10, liquidity 4000–8000 step
// 2000, volume 0–10 step 5, ratio 1–3 step 1: 8,640 sets.
OptimizationParams quick_grid();

}  // namespace vexarin::backtest
