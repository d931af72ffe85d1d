/*
 * Writes the statistics records as JSON in either key order. Each of the four record types has a
 * field list, built once on first use, and its two `to_json` overloads pass that list to
 * `write_fields`. The list for the whole record points at the shapes of the curve points and the
 * trade summaries, so those lists are built before it is complete. Data flows one way, from record
 * to JSON: no values are computed here and no reader is offered.
 */
#include "model/unified_stats.hpp"

#include "core/fields.hpp"

namespace vexarin::model {
namespace {

using core::field;
using core::RecordFields;
using core::write_fields;

// The rows repeat the struct's declaration order, which becomes the key order of the OrderedJson
// form. A member added to the struct stays out of the JSON until it has a row here.
const RecordFields<StrategyStats>& strategy_fields() {
    using S = StrategyStats;
    static const RecordFields<S> fields("StrategyStats", {
        field<&S::strategy_name>("strategy_name"),
        field<&S::total_trades>("total_trades"),
        field<&S::closed_trades>("closed_trades"),
        field<&S::wins>("wins"),
        field<&S::losses>("losses"),
        field<&S::win_rate>("win_rate"),
        field<&S::total_pnl>("total_pnl"),
        field<&S::average_pnl>("average_pnl"),
        field<&S::best_trade_pnl>("best_trade_pnl"),
        field<&S::worst_trade_pnl>("worst_trade_pnl"),
        field<&S::total_volume_sol>("total_volume_sol"),
        field<&S::average_duration_minutes>("average_duration_minutes"),
    });
    return fields;
}

// The three token texts are optionals and keep their keys when empty, with null as the value, so
// each point of the curve has the same keys.
const RecordFields<PortfolioPoint>& point_fields() {
    using P = PortfolioPoint;
    static const RecordFields<P> fields("PortfolioPoint", {
        field<&P::timestamp>("timestamp"),
        field<&P::cumulative_pnl>("cumulative_pnl"),
        field<&P::portfolio_value>("portfolio_value"),
        field<&P::trade_count>("trade_count"),
        field<&P::trade_id>("trade_id"),
        field<&P::mint_address>("mint_address"),
        field<&P::token_symbol>("token_symbol"),
        field<&P::token_name>("token_name"),
        field<&P::token_image>("token_image"),
        field<&P::trade_pnl>("trade_pnl"),
    });
    return fields;
}

// Serves both the best and the worst trade. `close_date` is the one optional member and is written
// as null while unset.
const RecordFields<TradeSummary>& summary_fields() {
    using T = TradeSummary;
    static const RecordFields<T> fields("TradeSummary", {
        field<&T::id>("id"),
        field<&T::symbol>("symbol"),
        field<&T::pnl>("pnl"),
        field<&T::pnl_percent>("pnl_percent"),
        field<&T::duration_minutes>("duration_minutes"),
        field<&T::strategy>("strategy"),
        field<&T::open_date>("open_date"),
        field<&T::close_date>("close_date"),
    });
    return fields;
}

// The record is only ever written: a reader for the strategy map stops the
// field list from looking for one in nlohmann's conversions.
core::Result<std::map<std::string, StrategyStats>> unread_strategy_lines(const core::Json&) {
    // Answers with an error and not an empty map, so a read that did get here would be refused
    // instead of passing for statistics without strategies.
    return core::make_error("strategy_performance is not read");
}

// The nested rows differ in form: the curve is a vector and passes `true` after its shape, while
// the best and worst trade are single optional records and pass the shape alone. The strategy map
// has no shape attached; it names a reader instead. `Presence::optional` is spelled out in the
// nested rows because the shape argument comes after it.
const RecordFields<UnifiedStats>& stats_fields() {
    using U = UnifiedStats;
    static const RecordFields<U> fields("UnifiedStats", {
        field<&U::total_trades>("total_trades"),
        field<&U::open_trades>("open_trades"),
        field<&U::partial_trades>("partial_trades"),
        field<&U::closed_trades>("closed_trades"),
        field<&U::total_realized_pnl>("total_realized_pnl"),
        field<&U::total_unrealized_pnl>("total_unrealized_pnl"),
        field<&U::total_pnl>("total_pnl"),
        field<&U::current_balance_sol>("current_balance_sol"),
        field<&U::initial_balance_sol>("initial_balance_sol"),
        field<&U::total_fees_sol>("total_fees_sol"),
        field<&U::estimated_fees_sol>("estimated_fees_sol"),
        field<&U::wins>("wins"),
        field<&U::losses>("losses"),
        field<&U::win_rate>("win_rate"),
        field<&U::profit_factor>("profit_factor"),
        field<&U::max_drawdown>("max_drawdown"),
        field<&U::total_volume_sol>("total_volume_sol"),
        field<&U::average_trade_duration_minutes>("average_trade_duration_minutes"),
        field<&U::average_win_amount>("average_win_amount"),
        field<&U::average_loss_amount>("average_loss_amount"),
        field<&U::strategy_performance, unread_strategy_lines>("strategy_performance"),
        field<&U::portfolio_evolution>("portfolio_evolution", core::Presence::optional, &point_fields().shape, true),
        field<&U::best_trade>("best_trade", core::Presence::optional, &summary_fields().shape),
        field<&U::worst_trade>("worst_trade", core::Presence::optional, &summary_fields().shape),
        field<&U::calculated_at>("calculated_at"),
        field<&U::trades_included>("trades_included"),
    });
    return fields;
}

}  // namespace

// The Json overload sorts the keys, so "average_duration_minutes" comes first; the OrderedJson one
// below starts with "strategy_name".
void to_json(core::Json& j, const StrategyStats& line) { j = write_fields<core::Json>(line, strategy_fields()); }
void to_json(core::OrderedJson& j, const StrategyStats& line) {
    j = write_fields<core::OrderedJson>(line, strategy_fields());
}
// Both overloads use the list whose shape is nested in the whole record, so a point has the same
// keys alone and inside the curve.
void to_json(core::Json& j, const PortfolioPoint& point) { j = write_fields<core::Json>(point, point_fields()); }
void to_json(core::OrderedJson& j, const PortfolioPoint& point) {
    j = write_fields<core::OrderedJson>(point, point_fields());
}
void to_json(core::Json& j, const TradeSummary& summary) { j = write_fields<core::Json>(summary, summary_fields()); }
void to_json(core::OrderedJson& j, const TradeSummary& summary) {
    j = write_fields<core::OrderedJson>(summary, summary_fields());
}
// Both forms hold the same keys and values, and only the order differs: this one starts with
// "average_loss_amount", the ordered one with "total_trades". Code that compares the texts must
// therefore compare the same form.
void to_json(core::Json& j, const UnifiedStats& stats) { j = write_fields<core::Json>(stats, stats_fields()); }
void to_json(core::OrderedJson& j, const UnifiedStats& stats) {
    j = write_fields<core::OrderedJson>(stats, stats_fields());
}

}  // namespace vexarin::model
