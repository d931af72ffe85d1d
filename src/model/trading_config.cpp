#include "model/trading_config.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/record_reader.hpp"
#include "core/json_args.hpp"

namespace vexarin::model {
namespace {

using core::Json;
using core::JsonKind;
using core::OrderedJson;
using core::field;
using core::Field;
using core::Presence;
using core::RecordReader;
using core::ShortArray;
using core::describe_json_value;
using core::invalid_type_text;
using core::read_record;
using core::read_record_text;

// ---------------------------------------------------------------- field kinds of their own

// The two counts that the settings have always read as a machine word.
core::Result<std::uint64_t> read_usize(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_unsigned:
            return value.get_ref<const Json::number_unsigned_t&>();
        case Json::value_t::number_integer: {
            const std::int64_t i = value.get_ref<const Json::number_integer_t&>();
            if (i < 0) {
                return core::Result<std::uint64_t>::failure(
                    fmt::format("invalid value: {}, expected usize", core::describe_json_value(value)));
            }
            return static_cast<std::uint64_t>(i);
        }
        default:
            return core::Result<std::uint64_t>::failure(core::invalid_type_text(value, "usize"));
    }
}

template <std::uint64_t GlobalTradingConfig::*Member>
core::Status read_usize_member(const Json& value, GlobalTradingConfig& config) {
    auto count = read_usize(value);
    if (!count) return count.take_error();
    config.*Member = *count;
    return core::Status::success();
}

core::Status read_timeframe_member(const Json& value, GlobalTradingConfig& config) {
    auto mode = read_timeframe_mode(value);
    if (!mode) return mode.take_error();
    config.timeframe_mode = *mode;
    return core::Status::success();
}

std::optional<TimeframeMode> timeframe_mode_named(std::string_view name) {
    if (name == "live") return TimeframeMode::live;
    if (name == "timeframe") return TimeframeMode::timeframe;
    return std::nullopt;
}

std::string unknown_variant_text(std::string_view name) {
    return fmt::format("unknown variant `{}`, expected `live` or `timeframe`", name);
}

// ---------------------------------------------------------------- readers

const RecordReader<TakeProfitStep>& step_reader() {
    using S = TakeProfitStep;
    static const RecordReader<TakeProfitStep> reader("TakeProfitStep",
                                                     {
                                                         field<&S::profit_pct>("profit_pct", Presence::required),
                                                         field<&S::sell_percentage>("sell_percentage",
                                                                                    Presence::required),
                                                     },
                                                     ShortArray::refused);
    return reader;
}

const RecordReader<TakeProfitConfig>& plan_reader() {
    using P = TakeProfitConfig;
    static const RecordReader<TakeProfitConfig> reader(
        "TakeProfitConfig",
        {
            field<&P::mode>("mode", Presence::required),
            field<&P::sell_all_at_pct>("sell_all_at_pct", Presence::required),
            field<&P::steps>("steps", Presence::required, &step_reader().shape, true),
        },
        ShortArray::refused);
    return reader;
}

const RecordReader<GlobalTradingConfig>& global_reader() {
    using G = GlobalTradingConfig;
    constexpr auto req = Presence::required;
    constexpr auto opt = Presence::optional;
    static const RecordReader<GlobalTradingConfig> reader(
        "GlobalTradingConfig",
        {
            field<&G::buy_amount_sol>("buy_amount_sol", req),
            Field<G>{{"max_trades_per_token"}, req, &read_usize_member<&G::max_trades_per_token>},
            Field<G>{{"max_concurrent_trades"}, req, &read_usize_member<&G::max_concurrent_trades>},
            field<&G::stop_loss_pct>("stop_loss_pct", req),
            field<&G::take_profit>("take_profit", req, &plan_reader().shape),
            field<&G::trading_mode>("trading_mode", opt),
            field<&G::execution_mode>("execution_mode", opt),
            field<&G::trading_enabled>("trading_enabled", opt),
            field<&G::max_age_minutes>("max_age_minutes", opt),
            field<&G::max_total_sol_at_risk>("max_total_sol_at_risk", opt),
            field<&G::trailing_stop_enabled>("trailing_stop_enabled", opt),
            field<&G::trailing_retrace_pct>("trailing_retrace_pct", opt),
            field<&G::min_trailing_protection>("min_trailing_protection", opt),
            field<&G::min_profit_for_trailing>("min_profit_for_trailing", opt),
            field<&G::score_exit_threshold>("score_exit_threshold", opt),
            field<&G::score_exit_enabled>("score_exit_enabled", opt),
            field<&G::priority_fee_sol>("priority_fee_sol", opt),
            field<&G::network_fee_sol>("network_fee_sol", opt),
            field<&G::slippage_percentage>("slippage_percentage", opt),
            field<&G::max_spread_percentage>("max_spread_percentage", opt),
            Field<G>{{"timeframe_mode"}, opt, &read_timeframe_member},
            field<&G::timeframe_seconds>("timeframe_seconds", opt),
            field<&G::buy_once_only>("buy_once_only", opt),
            field<&G::manual_trades_auto_sell_enabled>("manual_trades_auto_sell_enabled", opt),
        },
        ShortArray::keeps_missing_values);
    return reader;
}

const RecordReader<StrategyParameters>& parameters_reader() {
    using P = StrategyParameters;
    static const RecordReader<StrategyParameters> reader(
        "StrategyParameters",
        {
            field<&P::entry_threshold>("entry_threshold", Presence::required),
            field<&P::custom_params>("custom_params", Presence::required),
        },
        ShortArray::refused);
    return reader;
}

// ---------------------------------------------------------------- writers

template <JsonKind J>
J step_json(const TakeProfitStep& s) {
    J j = J::object();
    j["profit_pct"] = core::json_number<J>(s.profit_pct);
    j["sell_percentage"] = core::json_number<J>(s.sell_percentage);
    return j;
}

template <JsonKind J>
J plan_json(const TakeProfitConfig& p) {
    J j = J::object();
    j["mode"] = p.mode;
    j["sell_all_at_pct"] = core::json_number<J>(p.sell_all_at_pct);
    J steps = J::array();
    for (const auto& s : p.steps) steps.push_back(step_json<J>(s));
    j["steps"] = std::move(steps);
    return j;
}

template <JsonKind J>
J global_json(const GlobalTradingConfig& c) {
    J j = J::object();
    j["buy_amount_sol"] = core::json_number<J>(c.buy_amount_sol);
    j["max_trades_per_token"] = c.max_trades_per_token;
    j["max_concurrent_trades"] = c.max_concurrent_trades;
    j["stop_loss_pct"] = core::json_number<J>(c.stop_loss_pct);
    j["take_profit"] = plan_json<J>(c.take_profit);
    j["trading_mode"] = c.trading_mode;
    j["execution_mode"] = c.execution_mode;
    j["trading_enabled"] = c.trading_enabled;
    j["max_age_minutes"] = core::json_number<J>(c.max_age_minutes);
    j["max_total_sol_at_risk"] = core::json_number<J>(c.max_total_sol_at_risk);
    j["trailing_stop_enabled"] = c.trailing_stop_enabled;
    j["trailing_retrace_pct"] = core::json_number<J>(c.trailing_retrace_pct);
    j["min_trailing_protection"] = core::json_number<J>(c.min_trailing_protection);
    j["min_profit_for_trailing"] = core::json_number<J>(c.min_profit_for_trailing);
    j["score_exit_threshold"] = core::json_number<J>(c.score_exit_threshold);
    j["score_exit_enabled"] = c.score_exit_enabled;
    j["priority_fee_sol"] = core::json_number<J>(c.priority_fee_sol);
    j["network_fee_sol"] = core::json_number<J>(c.network_fee_sol);
    j["slippage_percentage"] = core::json_number<J>(c.slippage_percentage);
    j["max_spread_percentage"] = core::json_number<J>(c.max_spread_percentage);
    j["timeframe_mode"] = timeframe_mode_text(c.timeframe_mode);
    j["timeframe_seconds"] = c.timeframe_seconds;
    j["buy_once_only"] = c.buy_once_only;
    j["manual_trades_auto_sell_enabled"] = c.manual_trades_auto_sell_enabled;
    return j;
}

template <JsonKind J>
J parameters_json(const StrategyParameters& p) {
    J j = J::object();
    j["entry_threshold"] = core::json_number<J>(p.entry_threshold);
    j["custom_params"] = J(p.custom_params);
    return j;
}

// A strategy's own keys plus the three ignore flags every strategy carries.
StrategyParameters built_in(double entry_threshold, Json own) {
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

core::Result<TimeframeMode> read_timeframe_mode(const Json& value) {
    if (const auto* name = value.get_ptr<const Json::string_t*>()) {
        if (auto mode = timeframe_mode_named(*name)) return *mode;
        return core::Result<TimeframeMode>::failure(unknown_variant_text(*name));
    }
    if (value.is_object()) {
        if (value.size() != 1) {
            return core::Result<TimeframeMode>::failure("invalid value: map, expected map with a single key");
        }
        const auto member = value.begin();
        const std::string& name = member.key();
        const Json& unit = member.value();
        const auto mode = timeframe_mode_named(name);
        if (!mode) return core::Result<TimeframeMode>::failure(unknown_variant_text(name));
        if (!unit.is_null()) return core::Result<TimeframeMode>::failure(core::invalid_type_text(unit, "unit"));
        return *mode;
    }
    return core::Result<TimeframeMode>::failure(core::invalid_type_text(value, "string or map"));
}

void to_json(Json& j, TimeframeMode mode) { j = timeframe_mode_text(mode); }
void to_json(OrderedJson& j, TimeframeMode mode) { j = timeframe_mode_text(mode); }

// ---------------------------------------------------------------- records

core::Result<TakeProfitStep> TakeProfitStep::from_json(const Json& value) {
    return core::read_record(value, step_reader(), TakeProfitStep{});
}

core::Result<TakeProfitConfig> TakeProfitConfig::from_json(const Json& value) {
    return core::read_record(value, plan_reader(), TakeProfitConfig{});
}

core::Result<TakeProfitConfig> TakeProfitConfig::from_json_text(std::string_view text) {
    return core::read_record_text(text, plan_reader(), TakeProfitConfig{});
}

std::string take_profit_json_text(const TakeProfitConfig& plan) {
    return core::dump_json(plan_json<OrderedJson>(plan));
}

std::string default_trading_mode() { return "simulation"; }
std::string default_execution_mode() { return "local"; }

GlobalTradingConfig GlobalTradingConfig::when_missing() {
    GlobalTradingConfig config;
    config.max_age_minutes = 500.0;
    config.slippage_percentage = 20.0;
    return config;
}

core::Result<GlobalTradingConfig> GlobalTradingConfig::from_json(const Json& value) {
    return core::read_record(value, global_reader(), when_missing());
}

core::Result<GlobalTradingConfig> GlobalTradingConfig::from_json_text(std::string_view text) {
    return core::read_record_text(text, global_reader(), when_missing());
}

core::Result<StrategyParameters> StrategyParameters::from_json(const Json& value) {
    return core::read_record(value, parameters_reader(), StrategyParameters{});
}

core::Result<StrategyParameters> StrategyParameters::from_json_text(std::string_view text) {
    return core::read_record_text(text, parameters_reader(), StrategyParameters{});
}

std::unordered_map<std::string, StrategyParameters> default_strategies() {
    std::unordered_map<std::string, StrategyParameters> all;
    all.emplace(STRATEGY_SCALPING, built_in(35.0, Json{{"scalp_score_threshold", 45.0},
                                                        {"quick_profit_target", 8.0},
                                                        {"max_hold_minutes", 10},
                                                        {"min_activity_threshold", 80},
                                                        {"rapid_exit_loss_threshold", 5.0}}));
    all.emplace(STRATEGY_MOMENTUM,
                built_in(45.0, Json{{"momentum_threshold", 50.0}, {"exit_momentum_threshold", 5.0}}));
    all.emplace(STRATEGY_BOLLINGER, built_in(60.0, Json{{"min_market_cap", 8000.0}}));
    all.emplace(STRATEGY_RSI, built_in(60.0, Json{{"min_market_cap", 8000.0},
                                                  {"rsi_buy_threshold", 30.0},
                                                  {"rsi_sell_threshold", 70.0}}));
    all.emplace(STRATEGY_DEGEN, built_in(0.0, Json::object()));
    all.emplace(STRATEGY_SCORE, built_in(0.0, Json{{"score_entry_threshold", 60.0},
                                                   {"mcap_min_usd", 10000.0},
                                                   {"exit_retrace_pct", 10.0}}));
    return all;
}

void to_json(Json& j, const TakeProfitStep& step) { j = step_json<Json>(step); }
void to_json(OrderedJson& j, const TakeProfitStep& step) { j = step_json<OrderedJson>(step); }
void to_json(Json& j, const TakeProfitConfig& plan) { j = plan_json<Json>(plan); }
void to_json(OrderedJson& j, const TakeProfitConfig& plan) { j = plan_json<OrderedJson>(plan); }
void to_json(Json& j, const GlobalTradingConfig& config) { j = global_json<Json>(config); }
void to_json(OrderedJson& j, const GlobalTradingConfig& config) { j = global_json<OrderedJson>(config); }
void to_json(Json& j, const StrategyParameters& params) { j = parameters_json<Json>(params); }
void to_json(OrderedJson& j, const StrategyParameters& params) { j = parameters_json<OrderedJson>(params); }

}  // namespace vexarin::model
