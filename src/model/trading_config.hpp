// The trading configuration: the 24 global settings (GlobalTradingConfig) with
// their take-profit plan (TakeProfitConfig, TakeProfitStep), one strategy's
// settings (StrategyParameters), and everything together
// (TradingConfiguration), with their defaults and JSON forms.
//
// Writing: every field always, named as the member; floats as JSON floats
// (20.0, never 20) and null when not finite; in field order as OrderedJson
// (the take-profit column, compact text), in byte order as Json (command
// results). Reading: object or array form, as core/record_reader.hpp
// describes, with the texts "missing field `…`", "invalid type: …, expected
// f64 | usize | u64 | a boolean | a string | string or map | struct …",
// "invalid value: integer `-1`, expected usize", "unknown variant `Live`,
// expected `live` or `timeframe`".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::core {
struct RecordShape;
}

namespace vexarin::model {

// Cadence of the buy scan: every price update, or once per candle.
enum class TimeframeMode { live, timeframe };

std::string_view timeframe_mode_text(TimeframeMode mode);  // "live" | "timeframe"
// The two text forms, or an object whose only key names one (value null).
core::Result<TimeframeMode> read_timeframe_mode(const core::Json& value);

void to_json(core::Json& j, TimeframeMode mode);
void to_json(core::OrderedJson& j, TimeframeMode mode);

struct TakeProfitStep {
    double profit_pct = 0.0;       // profit in percent of the buy price that fires the step
    double sell_percentage = 0.0;  // share of the position sold, percent

    bool operator==(const TakeProfitStep&) const = default;

    // Both fields are required.
    static core::Result<TakeProfitStep> from_json(const core::Json& value);
};

struct TakeProfitConfig {
    std::string mode = "partial_steps";  // "partial_steps" or "sell_all"; any text is kept
    double sell_all_at_pct = 50.0;
    std::vector<TakeProfitStep> steps = {{15.0, 25.0}, {35.0, 25.0}, {75.0, 25.0}, {150.0, 25.0}};

    bool operator==(const TakeProfitConfig&) const = default;

    // All three fields are required.
    static core::Result<TakeProfitConfig> from_json(const core::Json& value);
    // As stored in the take-profit column; also refuses a repeated field.
    static core::Result<TakeProfitConfig> from_json_text(std::string_view text);
};

// Compact text in field order, as the take-profit column holds it:
// {"mode":"partial_steps","sell_all_at_pct":50.0,"steps":[{"profit_pct":15.0,"sell_percentage":25.0},…]}
std::string take_profit_json_text(const TakeProfitConfig& plan);

std::string default_trading_mode();    // "simulation"
std::string default_execution_mode();  // "local"

struct GlobalTradingConfig {
    double buy_amount_sol = 0.1;
    std::uint64_t max_trades_per_token = 1;
    std::uint64_t max_concurrent_trades = 3;
    double stop_loss_pct = 20.0;
    TakeProfitConfig take_profit;
    std::string trading_mode = default_trading_mode();
    std::string execution_mode = default_execution_mode();
    bool trading_enabled = true;
    double max_age_minutes = 1460.0;
    double max_total_sol_at_risk = 5.0;
    bool trailing_stop_enabled = true;
    double trailing_retrace_pct = 20.0;
    double min_trailing_protection = 5.0;
    double min_profit_for_trailing = 20.0;
    double score_exit_threshold = 25.0;
    bool score_exit_enabled = true;
    double priority_fee_sol = 0.00005;
    double network_fee_sol = 0.000005;
    double slippage_percentage = 1.0;
    double max_spread_percentage = 10.0;
    TimeframeMode timeframe_mode = TimeframeMode::timeframe;
    std::uint64_t timeframe_seconds = 5;
    bool buy_once_only = false;
    bool manual_trades_auto_sell_enabled = true;

    bool operator==(const GlobalTradingConfig&) const = default;

    // The first five fields are required. Absent later fields take the
    // values below, which differ from the defaults above in two places: a
    // settings payload without them gets max_age_minutes 500.0 and
    // slippage_percentage 20.0, while a fresh configuration built in code
    // keeps 1460.0 and 1.0.
    static GlobalTradingConfig when_missing();
    static core::Result<GlobalTradingConfig> from_json(const core::Json& value);
    static core::Result<GlobalTradingConfig> from_json_text(std::string_view text);
};

// Whether the engines can work with `config`; the settings commands refuse a
// record that fails, before anything is stored. A buy amount must be a finite
// number above 0 ("Buy amount must be greater than 0"); in timeframe mode a
// candle lasts at least a second ("Candle period must be at least 1 second in
// timeframe mode"); each take-profit step fires at a finite profit of 0% or
// more and sells a finite share of 0% or more, and the steps together sell at
// most 100% ("Take-profit steps sum to 120%, more than 100%"). The plan's
// steps are checked in either take-profit mode: they stay stored either way.
core::Status check_global_trading_config(const GlobalTradingConfig& config);

struct StrategyParameters {
    double entry_threshold = 0.0;
    core::Json custom_params = core::Json::object();  // the strategy's own named settings, any JSON

    bool operator==(const StrategyParameters&) const = default;

    // Both fields are required; custom_params takes any value, null included.
    static core::Result<StrategyParameters> from_json(const core::Json& value);
    static core::Result<StrategyParameters> from_json_text(std::string_view text);
};

// Names of the built-in strategies.
inline constexpr std::string_view STRATEGY_SCALPING = "scalping";
inline constexpr std::string_view STRATEGY_MOMENTUM = "momentum";
inline constexpr std::string_view STRATEGY_BOLLINGER = "bollinger";
inline constexpr std::string_view STRATEGY_RSI = "rsi";
inline constexpr std::string_view STRATEGY_DEGEN = "degen";
inline constexpr std::string_view STRATEGY_SCORE = "score";

// The six built-in strategies with their default settings. Every
// custom_params is an object holding the flags "ignore_stop_loss",
// "ignore_take_profit" and "ignore_trailing_stop" (all false) besides the
// strategy's own keys.
std::unordered_map<std::string, StrategyParameters> default_strategies();

// Everything the engines read. It has no JSON form of its own: its parts
// travel separately.
struct TradingConfiguration {
    GlobalTradingConfig global;
    std::string active_strategy = std::string(STRATEGY_BOLLINGER);
    std::unordered_map<std::string, StrategyParameters> strategies = default_strategies();

    bool operator==(const TradingConfiguration&) const = default;
};

void to_json(core::Json& j, const TakeProfitStep& step);
void to_json(core::OrderedJson& j, const TakeProfitStep& step);
void to_json(core::Json& j, const TakeProfitConfig& plan);
void to_json(core::OrderedJson& j, const TakeProfitConfig& plan);
void to_json(core::Json& j, const GlobalTradingConfig& config);
void to_json(core::OrderedJson& j, const GlobalTradingConfig& config);
void to_json(core::Json& j, const StrategyParameters& params);
void to_json(core::OrderedJson& j, const StrategyParameters& params);

// The field lists' shapes (keys and member kinds; the take-profit plan and
// its steps are reached through the global settings' shape), for the
// description of the records the page reads.
const core::RecordShape& global_trading_config_shape();
const core::RecordShape& strategy_parameters_shape();

}  // namespace vexarin::model
