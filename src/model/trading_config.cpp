/*
 * Reads, writes and checks the trading settings and supplies the built-in strategies. Each record
 * has one field list, built on first use, that pairs JSON keys with members; the same list drives
 * reading from Json, reading from text, writing in both JSON kinds and the published shapes. Lists
 * nest by pointing at each other's shape: the global settings reach the take-profit plan, and the
 * plan reaches its steps. Reading settles types and presence only; whether the values make sense
 * is decided separately by `check_global_trading_config`, which callers run on a finished record.
 */
#include "model/trading_config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/fields.hpp"
#include "core/json_args.hpp"
#include "core/number_text.hpp"
#include "core/record_reader.hpp"

namespace vexarin::model {
namespace {

using core::Json;
using core::OrderedJson;
using core::field;
using core::Presence;
using core::RecordFields;
using core::ShortArray;
using core::write_fields;

// ---------------------------------------------------------------- field kinds of their own


std::optional<TimeframeMode> timeframe_mode_named(std::string_view name) {
    // The match is exact, so "Live" names nothing; the caller turns the empty result into its
    // refusal text.
    if (name == "live") return TimeframeMode::live;
    if (name == "timeframe") return TimeframeMode::timeframe;
    return std::nullopt;
}

// Shared by the string form and the object form, so a wrong name is refused in the same words in
// both.
std::string unknown_variant_text(std::string_view name) {
    return fmt::format("unknown variant `{}`, expected `live` or `timeframe`", name);
}

// ---------------------------------------------------------------- field lists

const RecordFields<TakeProfitStep>& step_fields() {
    using S = TakeProfitStep;
    // A function-local static is built once, on the first call, even with several threads, and
    // keeps its address until the program ends. `plan_fields` stores a pointer to this list's
    // shape and relies on that.
    static const RecordFields<TakeProfitStep> fields("TakeProfitStep", {
        field<&S::profit_pct>("profit_pct", Presence::required),
        field<&S::sell_percentage>("sell_percentage", Presence::required),
    });
    return fields;
}

// Naming `step_fields()` inside the initializer builds the step list first, so the stored shape
// pointer refers to a finished list. The trailing `true` goes with a member that is a vector of
// such records.
const RecordFields<TakeProfitConfig>& plan_fields() {
    using P = TakeProfitConfig;
    static const RecordFields<TakeProfitConfig> fields("TakeProfitConfig", {
        field<&P::mode>("mode", Presence::required),
        field<&P::sell_all_at_pct>("sell_all_at_pct", Presence::required),
        field<&P::steps>("steps", Presence::required, &step_fields().shape, true),
    });
    return fields;
}

// Row order matters: it is the key order of the OrderedJson form and the position of each value in
// the array form, so moving a row changes both. The first five rows are required; a later one that
// is absent keeps its value from `when_missing()`. The two trade counts name `read_usize_arg` as
// their reader, and the timeframe mode names its own because it accepts two JSON forms. A member
// added to the struct needs a row here to be read or written.
const RecordFields<GlobalTradingConfig>& global_fields() {
    using G = GlobalTradingConfig;
    constexpr auto req = Presence::required;
    static const RecordFields<GlobalTradingConfig> fields(
        "GlobalTradingConfig",
        {
            field<&G::buy_amount_sol>("buy_amount_sol", req),
            field<&G::max_trades_per_token, &core::read_usize_arg>("max_trades_per_token", req),
            field<&G::max_concurrent_trades, &core::read_usize_arg>("max_concurrent_trades", req),
            field<&G::stop_loss_pct>("stop_loss_pct", req),
            field<&G::take_profit>("take_profit", req, &plan_fields().shape),
            field<&G::trading_mode>("trading_mode"),
            field<&G::execution_mode>("execution_mode"),
            field<&G::trading_enabled>("trading_enabled"),
            field<&G::max_age_minutes>("max_age_minutes"),
            field<&G::max_total_sol_at_risk>("max_total_sol_at_risk"),
            field<&G::trailing_stop_enabled>("trailing_stop_enabled"),
            field<&G::trailing_retrace_pct>("trailing_retrace_pct"),
            field<&G::min_trailing_protection>("min_trailing_protection"),
            field<&G::min_profit_for_trailing>("min_profit_for_trailing"),
            field<&G::score_exit_threshold>("score_exit_threshold"),
            field<&G::score_exit_enabled>("score_exit_enabled"),
            field<&G::priority_fee_sol>("priority_fee_sol"),
            field<&G::network_fee_sol>("network_fee_sol"),
            field<&G::slippage_percentage>("slippage_percentage"),
            field<&G::max_spread_percentage>("max_spread_percentage"),
            field<&G::timeframe_mode, &read_timeframe_mode>("timeframe_mode"),
            field<&G::timeframe_seconds>("timeframe_seconds"),
            field<&G::buy_once_only>("buy_once_only"),
            field<&G::manual_trades_auto_sell_enabled>("manual_trades_auto_sell_enabled"),
        },
        ShortArray::keeps_missing_values);
    return fields;
}

const RecordFields<StrategyParameters>& parameters_fields() {
    using P = StrategyParameters;
    static const RecordFields<StrategyParameters> fields("StrategyParameters", {
        field<&P::entry_threshold>("entry_threshold", Presence::required),
        // Any JSON value, null included, kept as it is.
        field<&P::custom_params>("custom_params", Presence::required),
    });
    return fields;
}

// A strategy's own keys plus the three ignore flags every strategy carries.
StrategyParameters built_in(double entry_threshold, Json own) {
    // The flags are set after the strategy's own keys, so they start false even if `own` already
    // held one of these names. `own` has to be an object: nlohmann's `operator[]` with a key
    // throws on an array or a number.
    own["ignore_stop_loss"] = false;
    own["ignore_take_profit"] = false;
    own["ignore_trailing_stop"] = false;
    return StrategyParameters{entry_threshold, std::move(own)};
}

}  // namespace

// ---------------------------------------------------------------- TimeframeMode

std::string_view timeframe_mode_text(TimeframeMode mode) {
    return mode == TimeframeMode::live ? "live" : "timeframe";
}

// Accepts "live" and {"live": null} alike. Every refusal comes back as a failure carrying its
// text; nothing falls back to a default mode.
core::Result<TimeframeMode> read_timeframe_mode(const Json& value) {
    // `get_ptr` gives null for anything but a string, so this one test both selects the string
    // form and reaches the text without a copy.
    if (const auto* name = value.get_ptr<const Json::string_t*>()) {
        if (auto mode = timeframe_mode_named(*name)) return *mode;
        return core::Result<TimeframeMode>::failure(unknown_variant_text(*name));
    }
    if (value.is_object()) {
        // The size test comes before `begin()` is read: an empty object has no first member, and
        // with two keys it would be unclear which one counts.
        if (value.size() != 1) {
            return core::Result<TimeframeMode>::failure("invalid value: map, expected map with a single key");
        }
        const auto member = value.begin();
        const std::string& name = member.key();
        const Json& unit = member.value();
        const auto mode = timeframe_mode_named(name);
        // The name is judged before its value: {"fast": 1} is refused for the unknown name,
        // {"live": 1} for a value that is not null.
        if (!mode) return core::Result<TimeframeMode>::failure(unknown_variant_text(name));
        if (!unit.is_null()) return core::Result<TimeframeMode>::failure(core::invalid_type_text(unit, "unit"));
        return *mode;
    }
    // Numbers, booleans, arrays and null end here.
    return core::Result<TimeframeMode>::failure(core::invalid_type_text(value, "string or map"));
}

void to_json(Json& j, TimeframeMode mode) { j = timeframe_mode_text(mode); }
void to_json(OrderedJson& j, TimeframeMode mode) { j = timeframe_mode_text(mode); }

// ---------------------------------------------------------------- records

core::Result<TakeProfitStep> TakeProfitStep::from_json(const Json& value) {
    return core::read_record(value, step_fields(), TakeProfitStep{});
}

core::Result<TakeProfitConfig> TakeProfitConfig::from_json(const Json& value) {
    return core::read_record(value, plan_fields(), TakeProfitConfig{});
}

core::Result<TakeProfitConfig> TakeProfitConfig::from_json_text(std::string_view text) {
    // Reads the text directly instead of parsing it to a Json first: a parsed object holds each
    // key once, so a repeated field could no longer be noticed.
    return core::read_record_text(text, plan_fields(), TakeProfitConfig{});
}

std::string take_profit_json_text(const TakeProfitConfig& plan) {
    // OrderedJson ties the stored text to the field list's order. The present keys happen to sort
    // the same way in byte order, but a new field might not.
    return core::dump_json(write_fields<OrderedJson>(plan, plan_fields()));
}

std::string default_trading_mode() { return "simulation"; }
std::string default_execution_mode() { return "local"; }

GlobalTradingConfig GlobalTradingConfig::when_missing() {
    GlobalTradingConfig config;
    config.max_age_minutes = 500.0;
    config.slippage_percentage = 20.0;
    return config;
}

// This reader and the text reader below must start from the same record, or one payload would give
// different settings depending on the form it arrived in.
core::Result<GlobalTradingConfig> GlobalTradingConfig::from_json(const Json& value) {
    return core::read_record(value, global_fields(), when_missing());
}

core::Result<GlobalTradingConfig> GlobalTradingConfig::from_json_text(std::string_view text) {
    return core::read_record_text(text, global_fields(), when_missing());
}

// Stops at the first problem, so the message names one fault even when several settings are wrong.
core::Status check_global_trading_config(const GlobalTradingConfig& config) {
    // The finiteness test is needed beside the comparison: NaN <= 0.0 is false, so NaN would
    // otherwise pass, and so would infinity.
    if (!std::isfinite(config.buy_amount_sol) || config.buy_amount_sol <= 0.0) {
        return core::Status::failure("Buy amount must be greater than 0");
    }
    // The period is unsigned, so this refuses exactly 0. In live mode the period is not looked at
    // and 0 passes.
    if (config.timeframe_mode == TimeframeMode::timeframe && config.timeframe_seconds < 1) {
        return core::Status::failure("Candle period must be at least 1 second in timeframe mode");
    }
    // Stays 0 for a plan without steps, which therefore passes.
    double sold = 0.0;
    for (std::size_t i = 0; i < config.take_profit.steps.size(); ++i) {
        const TakeProfitStep& step = config.take_profit.steps[i];
        // Messages count steps from 1, so index 0 is reported as step 1. A profit of exactly 0% is
        // allowed.
        if (!std::isfinite(step.profit_pct) || step.profit_pct < 0.0) {
            return core::Status::failure(fmt::format("Take-profit step {} fires at {}% profit: a step fires at 0% profit or more",
                                                     i + 1, core::format_float(step.profit_pct)));
        }
        // Has no upper limit of its own because the total supplies it: no share is negative, so a
        // single step of 120% already brings the sum above 100. Refusing negatives here also keeps
        // one step from hiding another's excess, as -50 and 150 would.
        if (!std::isfinite(step.sell_percentage) || step.sell_percentage < 0.0) {
            return core::Status::failure(fmt::format("Take-profit step {} sells {}%: each step sells between 0% and 100%",
                                                     i + 1, core::format_float(step.sell_percentage)));
        }
        sold += step.sell_percentage;
    }
    // Shares typed as decimals (33.3 + 33.3 + 33.4) add up to 100 only within
    // the rounding of binary floats.
    constexpr double kRounding = 1e-9;
    // Only an excess is refused; shares of 25, 25 and 25 add up to 75 and pass.
    if (sold > 100.0 + kRounding) {
        // Rounds to two decimals for the message only: 120.128 becomes 12012.8, then 12013, and is
        // shown as 120.13.
        return core::Status::failure(fmt::format("Take-profit steps sum to {}%, more than 100%",
                                                 core::format_float(std::round(sold * 100.0) / 100.0)));
    }
    return core::Status::success();
}

core::Result<StrategyParameters> StrategyParameters::from_json(const Json& value) {
    return core::read_record(value, parameters_fields(), StrategyParameters{});
}

core::Result<StrategyParameters> StrategyParameters::from_json_text(std::string_view text) {
    return core::read_record_text(text, parameters_fields(), StrategyParameters{});
}

// Number literals decide the JSON type: 45.0 is stored as a float, while 10 and 80 are stored as
// integers and written without a decimal point.
std::unordered_map<std::string, StrategyParameters> default_strategies() {
    std::unordered_map<std::string, StrategyParameters> all;
    all.emplace(STRATEGY_SCALPING, built_in(35.0, Json{{"scalp_score_threshold", 45.0},
                                                        {"quick_profit_target", 8.0},
                                                        {"max_hold_minutes", 10},
                                                        {"min_activity_threshold", 80},
                                                        {"rapid_exit_loss_threshold", 5.0}}));
    all.emplace(STRATEGY_MOMENTUM,
                built_in(45.0, Json{{"momentum_threshold", 50.0}, {"exit_momentum_threshold", 5.0}}));
    // A braced list of pairs that start with a string becomes a JSON object in nlohmann, even with
    // one pair, so this is an object with one key and not an array.
    all.emplace(STRATEGY_BOLLINGER, built_in(60.0, Json{{"min_market_cap", 8000.0}}));
    all.emplace(STRATEGY_RSI, built_in(60.0, Json{{"min_market_cap", 8000.0},
                                                  {"rsi_buy_threshold", 30.0},
                                                  {"rsi_sell_threshold", 70.0}}));
    // Has no keys of its own, so its settings end up holding just the three ignore flags.
    all.emplace(STRATEGY_DEGEN, built_in(0.0, Json::object()));
    all.emplace(STRATEGY_SCORE, built_in(0.0, Json{{"score_entry_threshold", 60.0},
                                                   {"mcap_min_usd", 10000.0},
                                                   {"exit_retrace_pct", 10.0}}));
    return all;
}

// The template argument picks the key order: Json sorts keys, OrderedJson keeps the field list's
// order. For the global settings the second key is "buy_once_only" in the first and
// "max_trades_per_token" in the second.
void to_json(Json& j, const TakeProfitStep& step) { j = write_fields<Json>(step, step_fields()); }
void to_json(OrderedJson& j, const TakeProfitStep& step) { j = write_fields<OrderedJson>(step, step_fields()); }
void to_json(Json& j, const TakeProfitConfig& plan) { j = write_fields<Json>(plan, plan_fields()); }
void to_json(OrderedJson& j, const TakeProfitConfig& plan) { j = write_fields<OrderedJson>(plan, plan_fields()); }
void to_json(Json& j, const GlobalTradingConfig& config) { j = write_fields<Json>(config, global_fields()); }
void to_json(OrderedJson& j, const GlobalTradingConfig& config) { j = write_fields<OrderedJson>(config, global_fields()); }
void to_json(Json& j, const StrategyParameters& params) { j = write_fields<Json>(params, parameters_fields()); }
void to_json(OrderedJson& j, const StrategyParameters& params) { j = write_fields<OrderedJson>(params, parameters_fields()); }

// The references stay valid for the rest of the program, since they point into function-local
// statics.
const core::RecordShape& global_trading_config_shape() { return global_fields().shape; }
const core::RecordShape& strategy_parameters_shape() { return parameters_fields().shape; }

}  // namespace vexarin::model
