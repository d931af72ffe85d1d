/*
 * Counts the parameter sets of a grid in two ways and refuses grids that could not be walked to an
 * end or are too large. The formula counts are multiplied as they are for
 * calculate_total_combinations, where a reversed range counts 1 and the product may wrap.
 * check_grid instead counts what the loops visit: a reversed range counts 0, float ranges are
 * really stepped through, and the product stops just above the limit. It tests the values and
 * steps first, because the counting relies on them.
 */
#include "backtest/grid.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace vexarin::backtest {
namespace {

// For 40 to 70 step 10 the quotient is 3 and the count 4.
std::uint64_t float_count(double min, double max, double step) {
    const double q = (max - min) / step;
    // Written as a negation so that a NaN quotient, as from 0 / 0 when the range and the step are
    // both zero, also counts 1.
    if (!(q >= 0.0)) return 1;
    // 2^64 as a double.
    if (q >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // The quotient is below 2^64 here, so the conversion is defined; it drops the fraction, which
    // for a value not below zero is the floor.
    return static_cast<std::uint64_t>(q) + 1;
}

// The first test keeps the unsigned subtraction from wrapping and the division from dividing by
// zero. The quotient is widened before 1 is added, since 0 to 4294967295 step 1 counts 2^32, one
// more than 32 bits hold.
std::uint64_t threshold_count(std::uint32_t min, std::uint32_t max, std::uint32_t step) {
    if (max < min || step == 0) return 1;
    return static_cast<std::uint64_t>((max - min) / step) + 1;
}

// The difference is taken in 128 bits because two 64-bit ends of opposite sign can lie further
// apart than a signed 64-bit number can say. For 500 to 2000 step 500 the count is 3 + 1 = 4.
std::uint64_t timeframe_count(std::int64_t min, std::int64_t max, std::int64_t step) {
    if (max < min || step <= 0) return 1;
    const __int128 q = (static_cast<__int128>(max) - min) / step;
    return static_cast<std::uint64_t>(q) + 1;
}

core::Status refused(std::string_view key) {
    return core::Status::failure("Invalid optimization grid: " + std::string(key));
}

// The number of values the float loop visits, counted by walking it as the
// search will, but at most `cap` + 1 (a step too small to move the sum would
// otherwise never end).
std::uint64_t float_walk(double min, double max, double step, std::uint64_t cap) {
    std::uint64_t n = 0;
    // Adding the step repeatedly can differ from dividing: from 0 to 0.6 step 0.1 the sum reaches
    // 0.6 and 7 values are visited, while 0.6 / 0.1 comes out just under 6 and float_count says 6.
    for (double v = min; v <= max && n <= cap; v += step) ++n;
    return n;
}

// Ties each float range to the names of its three fields, so that one test can serve them all and
// still name the field at fault.
struct FloatRange {
    std::string_view min_key, max_key, step_key;
    double min, max, step;
};

}  // namespace

// The quick grid gives 4 × 2 × 4 × 5 × 2 × 3 × 3 × 3 = 8,640.
std::uint64_t calculate_total_combinations(const OptimizationParams& g) {
    std::uint64_t total = float_count(g.entry_score_min, g.entry_score_max, g.entry_score_step);
    total *= threshold_count(g.bundle_threshold_min, g.bundle_threshold_max, g.bundle_threshold_step);
    total *= timeframe_count(g.bundle_timeframe_ms_min, g.bundle_timeframe_ms_max, g.bundle_timeframe_ms_step);
    total *= float_count(g.take_profit_min, g.take_profit_max, g.take_profit_step);
    total *= float_count(g.stop_loss_min, g.stop_loss_max, g.stop_loss_step);
    total *= float_count(g.min_liquidity_min, g.min_liquidity_max, g.min_liquidity_step);
    total *= float_count(g.min_volume_24h_min, g.min_volume_24h_max, g.min_volume_24h_step);
    total *= float_count(g.min_buy_sell_ratio_min, g.min_buy_sell_ratio_max, g.min_buy_sell_ratio_step);
    return total;
}

// Returns the first fault found, so the order of the tests decides which key the caller sees.
core::Status check_grid(const OptimizationParams& g) {
    const FloatRange floats[] = {
        {"entry_score_min", "entry_score_max", "entry_score_step", g.entry_score_min, g.entry_score_max,
         g.entry_score_step},
        {"take_profit_min", "take_profit_max", "take_profit_step", g.take_profit_min, g.take_profit_max,
         g.take_profit_step},
        {"stop_loss_min", "stop_loss_max", "stop_loss_step", g.stop_loss_min, g.stop_loss_max, g.stop_loss_step},
        {"min_liquidity_min", "min_liquidity_max", "min_liquidity_step", g.min_liquidity_min, g.min_liquidity_max,
         g.min_liquidity_step},
        {"min_volume_24h_min", "min_volume_24h_max", "min_volume_24h_step", g.min_volume_24h_min,
         g.min_volume_24h_max, g.min_volume_24h_step},
        {"min_buy_sell_ratio_min", "min_buy_sell_ratio_max", "min_buy_sell_ratio_step", g.min_buy_sell_ratio_min,
         g.min_buy_sell_ratio_max, g.min_buy_sell_ratio_step},
    };
    // In the order of the record's fields.
    auto check_float = [](const FloatRange& r) -> core::Status {
        if (!std::isfinite(r.min)) return refused(r.min_key);
        if (!std::isfinite(r.max)) return refused(r.max_key);
        if (!std::isfinite(r.step) || !(r.step > 0.0)) return refused(r.step_key);
        return core::Status::success();
    };
    // Entry score is tested apart from the other floats because the two integer ranges come
    // between them in the record; the loop further down starts at 1 for that reason.
    if (auto s = check_float(floats[0]); !s) return s;
    if (g.bundle_threshold_step == 0) return refused("bundle_threshold_step");
    // A reversed range is never stepped, so it cannot overflow, and its unsigned difference would
    // wrap.
    if (g.bundle_threshold_max >= g.bundle_threshold_min) {
        // The last value visited, then one step more, must still be a u32.
        const std::uint64_t last = g.bundle_threshold_min +
                                   static_cast<std::uint64_t>((g.bundle_threshold_max - g.bundle_threshold_min) /
                                                              g.bundle_threshold_step) *
                                       g.bundle_threshold_step;
        // With 0 to 4294967295 step 1 the last value is the type's largest; one more step would
        // wrap to 0 and the loop would never end. For 5 to 10 step 5 the sum is only 15.
        if (last + g.bundle_threshold_step > std::numeric_limits<std::uint32_t>::max()) {
            return refused("bundle_threshold_step");
        }
    }
    if (g.bundle_timeframe_ms_step <= 0) return refused("bundle_timeframe_ms_step");
    if (g.bundle_timeframe_ms_max >= g.bundle_timeframe_ms_min) {
        // Both the span and the last value plus a step may pass 64 bits, so the test itself is
        // done in 128.
        const __int128 span = static_cast<__int128>(g.bundle_timeframe_ms_max) - g.bundle_timeframe_ms_min;
        const __int128 last = g.bundle_timeframe_ms_min + (span / g.bundle_timeframe_ms_step) * g.bundle_timeframe_ms_step;
        if (last + g.bundle_timeframe_ms_step > std::numeric_limits<std::int64_t>::max()) {
            return refused("bundle_timeframe_ms_step");
        }
    }
    for (std::size_t i = 1; i < std::size(floats); ++i) {
        if (auto s = check_float(floats[i]); !s) return s;
    }
    // The sets the walk visits: a range that visits nothing empties the grid.
    std::uint64_t sets = 1;
    // Zero is kept once reached, and a later empty range still turns a product already over the
    // limit into 0, so such a grid is accepted. Otherwise the product is held at 100,001, which
    // stays over the limit for any further count of 1 or more and fits 128 bits when multiplied.
    auto times = [&sets](std::uint64_t n) {
        if (n == 0) {
            sets = 0;
        } else if (sets != 0) {
            const unsigned __int128 product = static_cast<unsigned __int128>(sets) * n;
            sets = product > MAX_GRID_SETS ? MAX_GRID_SETS + 1 : static_cast<std::uint64_t>(product);
        }
    };
    // The reversed case is handled here because threshold_count would answer 1 for it.
    times(g.bundle_threshold_max < g.bundle_threshold_min
              ? 0
              : threshold_count(g.bundle_threshold_min, g.bundle_threshold_max, g.bundle_threshold_step));
    times(g.bundle_timeframe_ms_max < g.bundle_timeframe_ms_min
              ? 0
              : timeframe_count(g.bundle_timeframe_ms_min, g.bundle_timeframe_ms_max, g.bundle_timeframe_ms_step));
    // The cap lets one range count up to 100,001, just enough to be refused on its own.
    for (const auto& r : floats) times(float_walk(r.min, r.max, r.step, MAX_GRID_SETS));
    if (sets > MAX_GRID_SETS) return refused("combinations");
    return core::Status::success();
}

// Its 8,640 sets lie well below the limit check_grid applies. The ranges visit 4, 2, 4, 5, 2, 3, 3
// and 3 values, so changing one changes the total in proportion.
OptimizationParams quick_grid() {
    OptimizationParams g;
    g.entry_score_min = 40.0, g.entry_score_max = 70.0, g.entry_score_step = 10.0;
    g.bundle_threshold_min = 5, g.bundle_threshold_max = 10, g.bundle_threshold_step = 5;
    g.bundle_timeframe_ms_min = 500, g.bundle_timeframe_ms_max = 2000, g.bundle_timeframe_ms_step = 500;
    g.take_profit_min = 20.0, g.take_profit_max = 100.0, g.take_profit_step = 20.0;
    g.stop_loss_min = 10.0, g.stop_loss_max = 20.0, g.stop_loss_step = 10.0;
    g.min_liquidity_min = 4000.0, g.min_liquidity_max = 8000.0, g.min_liquidity_step = 2000.0;
    g.min_volume_24h_min = 0.0, g.min_volume_24h_max = 10.0, g.min_volume_24h_step = 5.0;
    g.min_buy_sell_ratio_min = 1.0, g.min_buy_sell_ratio_max = 3.0, g.min_buy_sell_ratio_step = 1.0;
    return g;
}

}  // namespace vexarin::backtest
