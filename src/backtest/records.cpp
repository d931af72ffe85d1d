/*
 * Maps the back-testing records to and from JSON by means of one field table per record. Reading
 * starts from a default-constructed record and goes through the table, and writing goes through
 * the same table, so the names used in the two directions cannot drift apart. The tables for
 * results and progress point into the configuration's table for their nested configuration. Each
 * table is built on first use and then lives as long as the program, which is what makes the
 * references handed out at the end valid.
 */
#include "backtest/records.hpp"

#include <fmt/format.h>

#include "core/fields.hpp"
#include "core/json_args.hpp"
#include "core/record_reader.hpp"

namespace vexarin::backtest {
namespace {

using core::field;
using core::Json;
using core::OrderedJson;
using core::Presence;
using core::RecordFields;
using core::ShortArray;

constexpr Presence req = Presence::required;


// The order of the entries matters as well as their names, because a configuration may also come
// as an array read by position: 0 is entry_score, 1 and 2 are the bundle fields, 3 is
// take_profit_pct. Moving an entry changes what such an array means, and from_json relies on the
// first three places. Entries without req may be missing; the three ignore flags at the end are
// among them.
const RecordFields<StrategyConfig>& config_fields() {
    using S = StrategyConfig;
    // Defaults sit between required fields, so a short array form is filled
    // from them up to the first required field it lacks.
    static const RecordFields<S> fields(
        "StrategyConfig",
        {
            field<&S::entry_score>("entry_score", req),
            field<&S::bundle_threshold>("bundle_threshold"),
            field<&S::bundle_timeframe_ms>("bundle_timeframe_ms"),
            field<&S::take_profit_pct>("take_profit_pct", req),
            field<&S::stop_loss_pct>("stop_loss_pct", req),
            field<&S::min_liquidity_usd>("min_liquidity_usd", req),
            field<&S::min_volume_24h>("min_volume_24h", req),
            field<&S::min_buy_sell_ratio>("min_buy_sell_ratio", req),
            field<&S::ignore_stop_loss>("ignore_stop_loss"),
            field<&S::ignore_take_profit>("ignore_take_profit"),
            field<&S::ignore_trailing_stop>("ignore_trailing_stop"),
        },
        ShortArray::keeps_missing_values);
    return fields;
}

// Eight parameters, each with a minimum, a maximum and a step, and all 24 fields are required: a
// grid with one left out is refused rather than searched with a default range.
const RecordFields<OptimizationParams>& grid_fields() {
    using P = OptimizationParams;
    // A function-local static is initialised once even when several threads arrive together, so
    // the table needs no lock and no start-up order.
    static const RecordFields<P> fields("OptimizationParams", {
        field<&P::entry_score_min>("entry_score_min", req),
        field<&P::entry_score_max>("entry_score_max", req),
        field<&P::entry_score_step>("entry_score_step", req),
        field<&P::bundle_threshold_min>("bundle_threshold_min", req),
        field<&P::bundle_threshold_max>("bundle_threshold_max", req),
        field<&P::bundle_threshold_step>("bundle_threshold_step", req),
        field<&P::bundle_timeframe_ms_min>("bundle_timeframe_ms_min", req),
        field<&P::bundle_timeframe_ms_max>("bundle_timeframe_ms_max", req),
        field<&P::bundle_timeframe_ms_step>("bundle_timeframe_ms_step", req),
        field<&P::take_profit_min>("take_profit_min", req),
        field<&P::take_profit_max>("take_profit_max", req),
        field<&P::take_profit_step>("take_profit_step", req),
        field<&P::stop_loss_min>("stop_loss_min", req),
        field<&P::stop_loss_max>("stop_loss_max", req),
        field<&P::stop_loss_step>("stop_loss_step", req),
        field<&P::min_liquidity_min>("min_liquidity_min", req),
        field<&P::min_liquidity_max>("min_liquidity_max", req),
        field<&P::min_liquidity_step>("min_liquidity_step", req),
        field<&P::min_volume_24h_min>("min_volume_24h_min", req),
        field<&P::min_volume_24h_max>("min_volume_24h_max", req),
        field<&P::min_volume_24h_step>("min_volume_24h_step", req),
        field<&P::min_buy_sell_ratio_min>("min_buy_sell_ratio_min", req),
        field<&P::min_buy_sell_ratio_max>("min_buy_sell_ratio_max", req),
        field<&P::min_buy_sell_ratio_step>("min_buy_sell_ratio_step", req),
    });
    return fields;
}

const RecordFields<BacktestResult>& result_fields() {
    using R = BacktestResult;
    // The nested configuration is described by the address of the other table's shape, so that
    // table is finished before this one and, as statics are destroyed in reverse order, outlives
    // it. The three trade counts name their own reader, read_usize_arg, while the other fields use
    // the default one for their type.
    static const RecordFields<R> fields("BacktestResult", {
        field<&R::config>("config", req, &config_fields().shape),
        field<&R::total_trades, &core::read_usize_arg>("total_trades", req),
        field<&R::winning_trades, &core::read_usize_arg>("winning_trades", req),
        field<&R::losing_trades, &core::read_usize_arg>("losing_trades", req),
        field<&R::win_rate>("win_rate", req),
        field<&R::total_pnl>("total_pnl", req),
        field<&R::average_pnl>("average_pnl", req),
        field<&R::max_drawdown>("max_drawdown", req),
        field<&R::sharpe_ratio>("sharpe_ratio", req),
        field<&R::profit_factor>("profit_factor", req),
        field<&R::average_win>("average_win", req),
        field<&R::average_loss>("average_loss", req),
        field<&R::largest_win>("largest_win", req),
        field<&R::largest_loss>("largest_loss", req),
        field<&R::average_hold_time_ms>("average_hold_time_ms", req),
        field<&R::tokens_traded>("tokens_traded", req),
    });
    return fields;
}

// No entry is required here, and nothing below reads this record from JSON: the table serves
// writing and the shape. For best_config the presence is spelled out only because the shape
// argument comes after it; the value itself stays empty until some set has become the best.
const RecordFields<OptimizationProgress>& progress_fields() {
    using P = OptimizationProgress;
    static const RecordFields<P> fields("OptimizationProgress", {
        field<&P::total_combinations>("total_combinations"),
        field<&P::completed>("completed"),
        field<&P::progress_pct>("progress_pct"),
        field<&P::best_config>("best_config", Presence::optional, &config_fields().shape),
        field<&P::best_pnl>("best_pnl"),
        field<&P::best_win_rate>("best_win_rate"),
        field<&P::elapsed_seconds>("elapsed_seconds"),
        field<&P::estimated_remaining_seconds>("estimated_remaining_seconds"),
    });
    return fields;
}

}  // namespace

core::Result<StrategyConfig> StrategyConfig::from_json(const Json& value) {
    // An array of one or two values fills the two bundle fields from their
    // defaults and then lacks take_profit_pct: the length text names that
    // field's position, 3 (the shared reader would name the array's length).
    constexpr std::size_t kFirstRequiredAfterDefaults = 3;
    // Only arrays of one or two values are handled here. An empty array, three or more values, and
    // the object form go to the shared reader below.
    if (value.is_array() && !value.empty() && value.size() < kFirstRequiredAfterDefaults) {
        StrategyConfig read;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The values present are read before the length is reported, so a value of the wrong
            // type is named first. The record filled here is thrown away, since every path through
            // this branch ends in an error.
            if (auto status = config_fields().fields[i].read(value[i], read); !status) {
                return status.take_error();
            }
        }
        // Two readable values thus give an error with length 3 and "struct StrategyConfig with 11
        // elements"; the 11 comes from the table and follows it when a field is added.
        return core::Result<StrategyConfig>::failure(core::invalid_length_text(
            kFirstRequiredAfterDefaults, fmt::format("struct StrategyConfig with {} elements", config_fields().fields.size())));
    }
    // The default-constructed record supplies the values of optional fields that the input leaves
    // out.
    return core::read_record(value, config_fields(), StrategyConfig{});
}

core::Result<OptimizationParams> OptimizationParams::from_json(const Json& value) {
    // With every field required, none of the defaults passed here survives a successful read.
    return core::read_record(value, grid_fields(), OptimizationParams{});
}

core::Result<BacktestResult> BacktestResult::from_json(const Json& value) {
    return core::read_record(value, result_fields(), BacktestResult{});
}

// Each record has one overload per JSON type, and both write through the same table, so a field
// added there shows up in the two forms at once.
void to_json(Json& j, const StrategyConfig& config) { j = core::write_fields<Json>(config, config_fields()); }
void to_json(OrderedJson& j, const StrategyConfig& config) {
    j = core::write_fields<OrderedJson>(config, config_fields());
}
void to_json(Json& j, const BacktestResult& result) { j = core::write_fields<Json>(result, result_fields()); }
void to_json(OrderedJson& j, const BacktestResult& result) {
    j = core::write_fields<OrderedJson>(result, result_fields());
}
void to_json(Json& j, const OptimizationProgress& progress) {
    j = core::write_fields<Json>(progress, progress_fields());
}
void to_json(OrderedJson& j, const OptimizationProgress& progress) {
    j = core::write_fields<OrderedJson>(progress, progress_fields());
}

// Hands out a reference into the static table; it stays valid for the rest of the program, so
// callers may keep it without a copy.
const core::RecordShape& backtest_result_shape() { return result_fields().shape; }
const core::RecordShape& optimization_progress_shape() { return progress_fields().shape; }

}  // namespace vexarin::backtest
