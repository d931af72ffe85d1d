#include "model/trade_record.hpp"

#include "core/record_reader.hpp"

namespace vexarin::model {
namespace {

using core::Json;
using core::JsonKind;
using core::OrderedJson;
using core::field;
using core::Presence;
using core::read_record;
using core::read_record_list_text;
using core::read_record_text;
using core::RecordReader;
using core::ShortArray;

// ---------------------------------------------------------------- readers

const RecordReader<TradeStep>& step_reader() {
    using S = TradeStep;
    static const RecordReader<TradeStep> reader(
        "TradeStep",
        {
            field<&S::id>("id", Presence::required),
            field<&S::profit_pct_target>("profit_pct_target", Presence::required),
            field<&S::sell_percentage>("sell_percentage", Presence::required),
            field<&S::sell_price>("sell_price", Presence::optional),
            field<&S::sell_amount_sol>("sell_amount_sol", Presence::optional),
            field<&S::sell_token_amount>("sell_token_amount", Presence::optional),
            field<&S::executed_at>("executed_at", Presence::optional),
            field<&S::signature>("signature", Presence::optional),
            field<&S::status>("status", Presence::required),
            field<&S::step_pnl>("step_pnl", Presence::optional),
            field<&S::step_pnl_pct>("step_pnl_pct", Presence::optional),
        },
        ShortArray::refused);
    return reader;
}

const RecordReader<TradeRecord>& record_reader() {
    using T = TradeRecord;
    constexpr auto req = Presence::required;
    constexpr auto opt = Presence::optional;
    static const RecordReader<TradeRecord> reader(
        "TradeRecord",
        {
            field<&T::id>("id", req),
            field<&T::mint>("mint", req),
            field<&T::symbol>("symbol", req),
            field<&T::name>("name", req),
            field<&T::amount_sol>("amountSOL", req),
            field<&T::buy_price>("buyPrice", req),
            field<&T::sell_price>("sellPrice", opt),
            field<&T::open_date>("openDate", req),
            field<&T::close_date>("closeDate", opt),
            field<&T::status>("status", req),
            field<&T::mode>("mode", req),
            field<&T::signature>("signature", opt),
            field<&T::max_change_pct>("maxChangePct", req),
            field<&T::is_auto>("auto", opt),
            field<&T::auto_sell_forbidden>("autoSellForbidden", opt),
            field<&T::strategy>("strategy", opt),
            field<&T::image>("image", opt),
            field<&T::current_price>("currentPrice", opt),
            field<&T::change_pct>("changePct", opt),
            field<&T::pnl>("pnl", opt),
            field<&T::realized_pnl>("realized_pnl", opt),
            field<&T::buy_fees_breakdown>("buy_fees_breakdown", opt),
            field<&T::sell_fees_breakdown>("sell_fees_breakdown", opt),
            field<&T::effective_buy_price>("effective_buy_price", opt),
            field<&T::effective_sell_price>("effective_sell_price", opt),
            field<&T::total_fees_sol>("total_fees_sol", opt),
            field<&T::net_pnl>("net_pnl", opt),
            field<&T::take_profit_mode>("take_profit_mode", opt),
            field<&T::original_token_amount>("original_token_amount", opt),
            field<&T::remaining_token_amount>("remaining_token_amount", opt),
            field<&T::total_sold_sol>("total_sold_sol", opt),
            field<&T::steps>("steps", opt, &step_reader().shape, true),
            field<&T::is_expanded>("isExpanded", opt),
            field<&T::comprehensive_score>("comprehensive_score", opt),
            field<&T::macd_signal>("macd_signal", opt),
            field<&T::close_reason>("close_reason", opt),
            field<&T::final_change_pct>("final_change_pct", opt),
            field<&T::final_pnl>("final_pnl", opt),
            field<&T::final_max_change_pct>("finalMaxChangePct", opt),
            field<&T::buy_response_raw>("buy_response_raw", opt),
            field<&T::sell_response_raw>("sell_response_raw", opt),
            field<&T::token_image_url>("token_image_url", opt),
            field<&T::comprehensive_score_at_buy>("comprehensive_score_at_buy", opt),
            field<&T::comprehensive_score_at_sell>("comprehensive_score_at_sell", opt),
            field<&T::macd_signal_at_buy>("macd_signal_at_buy", opt),
            field<&T::macd_signal_at_sell>("macd_signal_at_sell", opt),
        },
        ShortArray::refused);
    return reader;
}

// ---------------------------------------------------------------- writers

template <JsonKind J>
J optional_text(const std::optional<std::string>& text) {
    return text ? J(*text) : J(nullptr);
}

template <JsonKind J>
J optional_integer(const std::optional<std::int64_t>& value) {
    return value ? J(*value) : J(nullptr);
}

template <JsonKind J>
J step_json(const TradeStep& s) {
    J j = J::object();
    j["id"] = s.id;
    j["profit_pct_target"] = core::json_number<J>(s.profit_pct_target);
    j["sell_percentage"] = core::json_number<J>(s.sell_percentage);
    j["sell_price"] = core::json_number<J>(s.sell_price);
    j["sell_amount_sol"] = core::json_number<J>(s.sell_amount_sol);
    j["sell_token_amount"] = core::json_number<J>(s.sell_token_amount);
    j["executed_at"] = optional_integer<J>(s.executed_at);
    j["signature"] = optional_text<J>(s.signature);
    j["status"] = s.status;
    j["step_pnl"] = core::json_number<J>(s.step_pnl);
    j["step_pnl_pct"] = core::json_number<J>(s.step_pnl_pct);
    return j;
}

template <JsonKind J>
J steps_json(const std::vector<TradeStep>& steps) {
    J list = J::array();
    for (const auto& step : steps) list.push_back(step_json<J>(step));
    return list;
}

template <JsonKind J>
J record_json(const TradeRecord& t) {
    J j = J::object();
    j["id"] = t.id;
    j["mint"] = t.mint;
    j["symbol"] = t.symbol;
    j["name"] = t.name;
    j["amountSOL"] = core::json_number<J>(t.amount_sol);
    j["buyPrice"] = core::json_number<J>(t.buy_price);
    j["sellPrice"] = core::json_number<J>(t.sell_price);
    j["openDate"] = t.open_date;
    j["closeDate"] = optional_integer<J>(t.close_date);
    j["status"] = t.status;
    j["mode"] = t.mode;
    j["signature"] = optional_text<J>(t.signature);
    j["maxChangePct"] = core::json_number<J>(t.max_change_pct);
    j["auto"] = t.is_auto;
    j["autoSellForbidden"] = t.auto_sell_forbidden;
    j["strategy"] = optional_text<J>(t.strategy);
    j["image"] = optional_text<J>(t.image);
    j["currentPrice"] = core::json_number<J>(t.current_price);
    j["changePct"] = core::json_number<J>(t.change_pct);
    j["pnl"] = core::json_number<J>(t.pnl);
    j["realized_pnl"] = core::json_number<J>(t.realized_pnl);
    j["buy_fees_breakdown"] = optional_text<J>(t.buy_fees_breakdown);
    j["sell_fees_breakdown"] = optional_text<J>(t.sell_fees_breakdown);
    j["effective_buy_price"] = core::json_number<J>(t.effective_buy_price);
    j["effective_sell_price"] = core::json_number<J>(t.effective_sell_price);
    j["total_fees_sol"] = core::json_number<J>(t.total_fees_sol);
    j["net_pnl"] = core::json_number<J>(t.net_pnl);
    j["take_profit_mode"] = t.take_profit_mode;
    j["original_token_amount"] = core::json_number<J>(t.original_token_amount);
    j["remaining_token_amount"] = core::json_number<J>(t.remaining_token_amount);
    j["total_sold_sol"] = core::json_number<J>(t.total_sold_sol);
    j["steps"] = steps_json<J>(t.steps);
    j["isExpanded"] = t.is_expanded;
    j["comprehensive_score"] = core::json_number<J>(t.comprehensive_score);
    j["macd_signal"] = optional_text<J>(t.macd_signal);
    j["close_reason"] = optional_text<J>(t.close_reason);
    j["final_change_pct"] = core::json_number<J>(t.final_change_pct);
    j["final_pnl"] = core::json_number<J>(t.final_pnl);
    j["finalMaxChangePct"] = core::json_number<J>(t.final_max_change_pct);
    j["buy_response_raw"] = optional_text<J>(t.buy_response_raw);
    j["sell_response_raw"] = optional_text<J>(t.sell_response_raw);
    j["token_image_url"] = optional_text<J>(t.token_image_url);
    j["comprehensive_score_at_buy"] = core::json_number<J>(t.comprehensive_score_at_buy);
    j["comprehensive_score_at_sell"] = core::json_number<J>(t.comprehensive_score_at_sell);
    j["macd_signal_at_buy"] = optional_text<J>(t.macd_signal_at_buy);
    j["macd_signal_at_sell"] = optional_text<J>(t.macd_signal_at_sell);
    return j;
}

template <JsonKind J>
J stats_json(const TradeStats& s) {
    J j = J::object();
    j["total"] = s.total;
    j["openCount"] = s.open_count;
    j["closedCount"] = s.closed_count;
    j["wins"] = s.wins;
    j["losses"] = s.losses;
    j["winRate"] = core::json_number<J>(s.win_rate);
    j["realizedPnl"] = core::json_number<J>(s.realized_pnl);
    j["openPnl"] = core::json_number<J>(s.open_pnl);
    j["totalPnl"] = core::json_number<J>(s.total_pnl);
    return j;
}

}  // namespace

const std::vector<std::string_view>& trade_record_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> list;
        for (const auto& f : record_reader().shape.fields) list.push_back(f.key);
        return list;
    }();
    return keys;
}

core::Result<TradeStep> TradeStep::from_json(const Json& value) { return read_record(value, step_reader(), TradeStep{}); }

core::Result<TradeStep> TradeStep::from_json_text(std::string_view text) {
    return read_record_text(text, step_reader(), TradeStep{});
}

core::Result<TradeRecord> TradeRecord::from_json(const Json& value) {
    return read_record(value, record_reader(), TradeRecord{});
}

core::Result<TradeRecord> TradeRecord::from_json_text(std::string_view text) {
    return read_record_text(text, record_reader(), TradeRecord{});
}

void to_json(Json& j, const TradeStep& step) { j = step_json<Json>(step); }
void to_json(OrderedJson& j, const TradeStep& step) { j = step_json<OrderedJson>(step); }
void to_json(Json& j, const TradeRecord& trade) { j = record_json<Json>(trade); }
void to_json(OrderedJson& j, const TradeRecord& trade) { j = record_json<OrderedJson>(trade); }
void to_json(Json& j, const TradeStats& stats) { j = stats_json<Json>(stats); }
void to_json(OrderedJson& j, const TradeStats& stats) { j = stats_json<OrderedJson>(stats); }

std::string steps_to_json_text(const std::vector<TradeStep>& steps) {
    return core::dump_json(steps_json<OrderedJson>(steps));
}

core::Result<std::vector<TradeStep>> steps_from_json_text(std::string_view text) {
    return read_record_list_text(text, step_reader(), TradeStep{});
}

std::vector<TradeStep> steps_from_json_text_or_empty(std::string_view text) {
    auto steps = steps_from_json_text(text);
    if (!steps) return {};
    return std::move(steps).value();
}

}  // namespace vexarin::model
