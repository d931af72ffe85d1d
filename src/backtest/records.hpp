// The four records the back-tester exchanges with the page: one parameter set
// (StrategyConfig), the grid the optimiser walks (OptimizationParams), the
// figures of one simulated run (BacktestResult) and the payload of
// "optimization-progress" (OptimizationProgress).
//
// Writing: every field under its own name; in declaration order as
// OrderedJson (command answers), in byte order as Json (values built in
// memory); a float that is not finite is null. Reading (the first three):
// object or array form as core/record_reader.hpp describes, with the texts
// "missing field `stop_loss_pct`", "invalid type: floating point `2.5`,
// expected u32", "invalid value: integer `-1`, expected usize",
// "invalid length 3, expected struct StrategyConfig with 11 elements",
// "invalid length 12, expected fewer elements in array". An array too short
// for a StrategyConfig is filled from the defaults below up to the first
// required field it lacks, whose position the length text names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::core {
struct RecordShape;
}

namespace vexarin::backtest {

struct StrategyConfig {
    double entry_score = 0.0;            // lowest token score at which an entry is taken
    std::uint32_t bundle_threshold = 5;  // buys inside one window that make a bundle
    std::int64_t bundle_timeframe_ms = 5000;
    double take_profit_pct = 0.0;
    double stop_loss_pct = 0.0;
    double min_liquidity_usd = 0.0;   // USD; /150 for eligibility, /200 for entries
    double min_volume_24h = 0.0;      // SOL over the token's whole stored history
    double min_buy_sell_ratio = 0.0;  // bought SOL over sold SOL
    bool ignore_stop_loss = false;
    bool ignore_take_profit = false;
    bool ignore_trailing_stop = false;  // carried through; the simulator has no trailing stop

    bool operator==(const StrategyConfig&) const = default;
    // entry_score, take_profit_pct, stop_loss_pct, min_liquidity_usd,
    // min_volume_24h and min_buy_sell_ratio are required.
    static core::Result<StrategyConfig> from_json(const core::Json& value);
};

// For each StrategyConfig field that the optimiser walks: lowest, highest, step.
struct OptimizationParams {
    double entry_score_min = 0.0, entry_score_max = 0.0, entry_score_step = 0.0;
    std::uint32_t bundle_threshold_min = 0, bundle_threshold_max = 0, bundle_threshold_step = 0;
    std::int64_t bundle_timeframe_ms_min = 0, bundle_timeframe_ms_max = 0, bundle_timeframe_ms_step = 0;
    double take_profit_min = 0.0, take_profit_max = 0.0, take_profit_step = 0.0;
    double stop_loss_min = 0.0, stop_loss_max = 0.0, stop_loss_step = 0.0;
    double min_liquidity_min = 0.0, min_liquidity_max = 0.0, min_liquidity_step = 0.0;
    double min_volume_24h_min = 0.0, min_volume_24h_max = 0.0, min_volume_24h_step = 0.0;
    double min_buy_sell_ratio_min = 0.0, min_buy_sell_ratio_max = 0.0, min_buy_sell_ratio_step = 0.0;

    bool operator==(const OptimizationParams&) const = default;
    // Every field is required.
    static core::Result<OptimizationParams> from_json(const core::Json& value);
};

struct BacktestResult {
    StrategyConfig config;
    std::uint64_t total_trades = 0;
    std::uint64_t winning_trades = 0;  // profit above 0
    std::uint64_t losing_trades = 0;   // profit 0 or below
    double win_rate = 0.0;             // percent
    double total_pnl = 0.0;            // SOL
    double average_pnl = 0.0;
    double max_drawdown = 0.0;  // SOL, 0 or more
    double sharpe_ratio = 0.0;  // over the per-trade profit percentages
    double profit_factor = 0.0;
    double average_win = 0.0;
    double average_loss = 0.0;  // positive magnitude
    double largest_win = 0.0;
    double largest_loss = 0.0;  // positive magnitude
    std::int64_t average_hold_time_ms = 0;
    std::vector<std::string> tokens_traded;  // mints in the order their trades were made

    bool operator==(const BacktestResult&) const = default;
    // Every field is required.
    static core::Result<BacktestResult> from_json(const core::Json& value);
};

struct OptimizationProgress {
    std::uint64_t total_combinations = 0;
    std::uint64_t completed = 0;
    double progress_pct = 0.0;
    std::optional<StrategyConfig> best_config;  // null while no set has a result
    double best_pnl = 0.0;
    double best_win_rate = 0.0;
    double elapsed_seconds = 0.0;
    double estimated_remaining_seconds = 0.0;
};

void to_json(core::Json& j, const StrategyConfig& config);
void to_json(core::OrderedJson& j, const StrategyConfig& config);
void to_json(core::Json& j, const BacktestResult& result);
void to_json(core::OrderedJson& j, const BacktestResult& result);
void to_json(core::Json& j, const OptimizationProgress& progress);
void to_json(core::OrderedJson& j, const OptimizationProgress& progress);

// The field lists' shapes, for the description of the records the page reads.
const core::RecordShape& backtest_result_shape();
const core::RecordShape& optimization_progress_shape();

}  // namespace vexarin::backtest
