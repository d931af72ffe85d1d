/*
 * Builds the JSON of the chart answers in two layers: the writers fill an ordered JSON value, and
 * the text functions run those same writers and hand the result to core::dump_json, so both forms
 * carry the same keys. Both answers share list_json for their items and stats_json for their
 * statistics. Keys come out in the order of the assignments, so moving these lines changes the
 * output.
 */
#include "cache/chart_json.hpp"

#include "core/json.hpp"
#include "model/token_json.hpp"

namespace vexarin::cache::charts {
namespace {

using core::json_number;
using core::OrderedJson;

// Each item through its writer: the candles through model::to_json.
template <typename T>
OrderedJson list_json(const std::vector<T>& items) {
    // Starting from an array makes an empty list come out as an empty array instead of null.
    OrderedJson list = OrderedJson::array();
    for (const auto& item : items) {
        OrderedJson j;
        // The unqualified call lets the item's type choose the writer: a LiveChartPoint takes the
        // one of this namespace, a candle the one found through namespace model.
        to_json(j, item);
        list.push_back(std::move(j));
    }
    return list;
}

OrderedJson stats_json(const TokenStats& s) {
    OrderedJson j = OrderedJson::object();
    j["current_price"] = json_number<OrderedJson>(s.current_price);
    j["market_cap"] = json_number<OrderedJson>(s.market_cap);
    j["price_change_1h"] = json_number<OrderedJson>(s.price_change_1h);
    j["price_change_total"] = json_number<OrderedJson>(s.price_change_total);
    j["volume_24h"] = json_number<OrderedJson>(s.volume_24h);
    // The counts are integers and have no non-finite values, so they need no json_number.
    j["total_transactions"] = s.total_transactions;
    j["buy_count"] = s.buy_count;
    j["sell_count"] = s.sell_count;
    return j;
}

}  // namespace

void to_json(OrderedJson& j, const TokenStats& stats) { j = stats_json(stats); }

void to_json(OrderedJson& j, const LiveChartPoint& point) {
    j = OrderedJson::object();
    j["timestamp"] = point.timestamp;
    j["price"] = json_number<OrderedJson>(point.price);
    j["volume"] = json_number<OrderedJson>(point.volume);
}

void to_json(OrderedJson& j, const ChartDataResponse& response) {
    j = OrderedJson::object();
    j["mint"] = response.mint;
    j["timeframe"] = response.timeframe;
    j["data"] = list_json(response.data);
    j["stats"] = stats_json(response.stats);
}

void to_json(OrderedJson& j, const LiveChartDataResponse& response) {
    j = OrderedJson::object();
    j["mint"] = response.mint;
    j["data"] = list_json(response.data);
    j["stats"] = stats_json(response.stats);
}

std::string to_json_text(const TokenStats& stats) { return core::dump_json(stats_json(stats)); }

std::string to_json_text(const LiveChartPoint& point) {
    OrderedJson j;
    to_json(j, point);
    return core::dump_json(j);
}

std::string to_json_text(const ChartDataResponse& response) {
    OrderedJson j;
    to_json(j, response);
    return core::dump_json(j);
}

std::string to_json_text(const LiveChartDataResponse& response) {
    OrderedJson j;
    to_json(j, response);
    return core::dump_json(j);
}

}  // namespace vexarin::cache::charts
