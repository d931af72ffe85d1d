/*
 * Converts trades, take-profit steps and trade statistics to JSON, and reads trades and steps
 * back. One static field list per record drives everything: write_fields uses it for output,
 * read_record and its text variants use it for input, and the key and shape accessors expose it. A
 * trade's list refers to the shape of the step list, so nested steps follow the same description
 * as steps handled alone. Adding a member therefore means adding it to the struct and to its list;
 * the functions below need no change.
 */
#include "model/trade_record.hpp"

#include "core/fields.hpp"
#include "core/json_args.hpp"
#include "core/record_reader.hpp"

namespace vexarin::model {
namespace {

using core::Json;
using core::OrderedJson;
using core::field;
using core::Presence;
using core::read_record;
using core::read_record_list_text;
using core::read_record_text;
using core::RecordFields;
using core::write_fields;

// ---------------------------------------------------------------- status and mode

// One of the enumeration's texts; a refusal names any other value.
template <typename E, core::Result<E> (*Parse)(std::string_view)>
core::Result<E> read_named(const Json& value) {
    // The type test must come first, because get_ref throws on a value that is not a string. A
    // mode of 5 is thus refused here as a failure result, while a string such as "foo" goes on to
    // Parse, which decides on the text.
    if (!value.is_string()) return core::Result<E>::failure(core::invalid_type_text(value, "a string"));
    return Parse(value.get_ref<const std::string&>());
}

// Parse is a template argument, so each enumeration gets its own plain function. The pointers are
// constexpr because the field lists below pass them as template arguments in turn.
constexpr auto read_trade_status = &read_named<TradeStatus, &parse_trade_status>;
constexpr auto read_trade_mode = &read_named<TradeMode, &parse_trade_mode>;
constexpr auto read_step_status = &read_named<StepStatus, &parse_step_status>;

// ---------------------------------------------------------------- field lists

const RecordFields<TradeStep>& step_fields() {
    using S = TradeStep;
    constexpr auto req = Presence::required;
    // Entries without req may be missing from the input. The status entry names read_step_status,
    // so its text goes through parse_step_status when a step is read.
    static const RecordFields<TradeStep> fields("TradeStep", {
        field<&S::id>("id", req),
        field<&S::profit_pct_target>("profit_pct_target", req),
        field<&S::sell_percentage>("sell_percentage", req),
        field<&S::sell_price>("sell_price"),
        field<&S::sell_amount_sol>("sell_amount_sol"),
        field<&S::sell_token_amount>("sell_token_amount"),
        field<&S::executed_at>("executed_at"),
        field<&S::signature>("signature"),
        field<&S::status, read_step_status>("status", req),
        field<&S::step_pnl>("step_pnl"),
        field<&S::step_pnl_pct>("step_pnl_pct"),
    });
    return fields;
}

// buy_snapshot and sell_snapshot live in the row only: they are not listed.
const RecordFields<TradeRecord>& record_fields() {
    using T = TradeRecord;
    constexpr auto req = Presence::required;
    // The quoted keys are the outside contract and are independent of the member names: renaming a
    // member leaves the JSON alone, but changing a key breaks whoever reads it. Styles are mixed,
    // so copy keys exactly: final_change_pct keeps its name, while final_max_change_pct is
    // finalMaxChangePct. The member is_auto differs because auto is a C++ keyword. The steps entry
    // carries the step list's shape, and that call also completes the step list before this one,
    // so the pointer outlives its user.
    static const RecordFields<TradeRecord> fields("TradeRecord", {
        field<&T::id>("id", req),
        field<&T::mint>("mint", req),
        field<&T::symbol>("symbol", req),
        field<&T::name>("name", req),
        field<&T::amount_sol>("amountSOL", req),
        field<&T::buy_price>("buyPrice", req),
        field<&T::sell_price>("sellPrice"),
        field<&T::open_date>("openDate", req),
        field<&T::close_date>("closeDate"),
        field<&T::status, read_trade_status>("status", req),
        field<&T::mode, read_trade_mode>("mode", req),
        field<&T::signature>("signature"),
        field<&T::max_change_pct>("maxChangePct", req),
        field<&T::is_auto>("auto"),
        field<&T::auto_sell_forbidden>("autoSellForbidden"),
        field<&T::strategy>("strategy"),
        field<&T::image>("image"),
        field<&T::current_price>("currentPrice"),
        field<&T::change_pct>("changePct"),
        field<&T::pnl>("pnl"),
        field<&T::realized_pnl>("realized_pnl"),
        field<&T::buy_fees_breakdown>("buy_fees_breakdown"),
        field<&T::sell_fees_breakdown>("sell_fees_breakdown"),
        field<&T::effective_buy_price>("effective_buy_price"),
        field<&T::effective_sell_price>("effective_sell_price"),
        field<&T::total_fees_sol>("total_fees_sol"),
        field<&T::net_pnl>("net_pnl"),
        field<&T::take_profit_mode>("take_profit_mode"),
        field<&T::original_token_amount>("original_token_amount"),
        field<&T::remaining_token_amount>("remaining_token_amount"),
        field<&T::total_sold_sol>("total_sold_sol"),
        field<&T::steps>("steps", Presence::optional, &step_fields().shape, true),
        field<&T::is_expanded>("isExpanded"),
        field<&T::comprehensive_score>("comprehensive_score"),
        field<&T::macd_signal>("macd_signal"),
        field<&T::close_reason>("close_reason"),
        field<&T::final_change_pct>("final_change_pct"),
        field<&T::final_pnl>("final_pnl"),
        field<&T::final_max_change_pct>("finalMaxChangePct"),
        field<&T::buy_response_raw>("buy_response_raw"),
        field<&T::sell_response_raw>("sell_response_raw"),
        field<&T::token_image_url>("token_image_url"),
        field<&T::comprehensive_score_at_buy>("comprehensive_score_at_buy"),
        field<&T::comprehensive_score_at_sell>("comprehensive_score_at_sell"),
        field<&T::macd_signal_at_buy>("macd_signal_at_buy"),
        field<&T::macd_signal_at_sell>("macd_signal_at_sell"),
        field<&T::sale_blocked>("saleBlocked"),
        field<&T::sale_blocked_detail>("saleBlockedDetail"),
        field<&T::sale_confirming>("saleConfirming"),
        field<&T::close_waiting>("closeWaiting"),
    });
    return fields;
}

// Written only; nothing reads the statistics back.
const RecordFields<TradeStats>& stats_fields() {
    using S = TradeStats;
    // No entry is marked required, since that mark matters only to a reader.
    static const RecordFields<TradeStats> fields("TradeStats", {
        field<&S::total>("total"),
        field<&S::open_count>("openCount"),
        field<&S::closed_count>("closedCount"),
        field<&S::wins>("wins"),
        field<&S::losses>("losses"),
        field<&S::win_rate>("winRate"),
        field<&S::realized_pnl>("realizedPnl"),
        field<&S::open_pnl>("openPnl"),
        field<&S::total_pnl>("totalPnl"),
    });
    return fields;
}

}  // namespace

// Returns a reference into the static list, so callers may keep it while the program runs. Keys
// and shape come from the same object that reading and writing use, and so cannot disagree with
// them.
const std::vector<std::string_view>& trade_record_keys() { return record_fields().keys; }
const core::RecordShape& trade_record_shape() { return record_fields().shape; }
const core::RecordShape& trade_step_shape() { return step_fields().shape; }

// The blank TradeStep is the starting value that the reader fills in.
core::Result<TradeStep> TradeStep::from_json(const Json& value) { return read_record(value, step_fields(), TradeStep{}); }

core::Result<TradeStep> TradeStep::from_json_text(std::string_view text) {
    return read_record_text(text, step_fields(), TradeStep{});
}

core::Result<TradeRecord> TradeRecord::from_json(const Json& value) {
    // Starts from a blank TradeRecord, so the members left out of the list, buy_snapshot and
    // sell_snapshot, come back empty whatever the input holds. Code that needs them must take them
    // from the row.
    return read_record(value, record_fields(), TradeRecord{});
}

core::Result<TradeRecord> TradeRecord::from_json_text(std::string_view text) {
    // Works on the text itself instead of parsing it first and calling from_json, because a
    // repeated key can no longer be seen once a document has been built.
    return read_record_text(text, record_fields(), TradeRecord{});
}

void to_json(Json& j, const TradeStep& step) { j = write_fields<Json>(step, step_fields()); }
// Keeps the list's order, which the Json overload above loses to byte order; steps_to_json_text
// builds on the ordered type.
void to_json(OrderedJson& j, const TradeStep& step) { j = write_fields<OrderedJson>(step, step_fields()); }
void to_json(Json& j, const TradeRecord& trade) { j = write_fields<Json>(trade, record_fields()); }
void to_json(OrderedJson& j, const TradeRecord& trade) { j = write_fields<OrderedJson>(trade, record_fields()); }
void to_json(Json& j, const TradeStats& stats) { j = write_fields<Json>(stats, stats_fields()); }
void to_json(OrderedJson& j, const TradeStats& stats) { j = write_fields<OrderedJson>(stats, stats_fields()); }

std::string steps_to_json_text(const std::vector<TradeStep>& steps) {
    // Goes through OrderedJson so that the stored text follows step_fields. Reordering that list
    // would change the text written for the same steps.
    return core::dump_json(core::json_value<OrderedJson>(steps));
}

core::Result<std::vector<TradeStep>> steps_from_json_text(std::string_view text) {
    // Uses the same list as the writer, so a key changed there also changes what is accepted from
    // rows already stored. Callers get either the whole list or a failure, and must check the
    // result before using the steps.
    return read_record_list_text(text, step_fields(), TradeStep{});
}

}  // namespace vexarin::model
