/*
 * Builds the two forms of the new trade event and the balance event that follows a real buy. The
 * prepared form nests the whole record under one key, while the stored form spreads chosen fields
 * over the top level under the names the page reads. The builders only return events; sending them
 * is left to the caller.
 */
#include "events/new_trade_events.hpp"

#include <string>

namespace vexarin::events {
namespace {

// Keeps the key and writes null for a missing value, so the flat form has the same keys for every
// trade.
template <typename T>
core::Json optional_value(const std::optional<T>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

Event new_trade_prepared(const model::TradeRecord& trade, std::int64_t now_ms) {
    // A receiver can tell this form from the flat one by the trade key, which the flat one lacks.
    return {"new-trade", core::Json{{"timestamp", now_ms}, {"trade", trade}}};
}

Event new_trade_stored(const model::TradeRecord& t, std::int64_t now_ms) {
    // Steps keep their stored order, and a trade without steps sends an empty array and not null.
    core::Json steps = core::Json::array();
    for (const model::TradeStep& step : t.steps) steps.push_back(step);
    core::Json payload = core::Json::object();
    payload["id"] = t.id;
    payload["mint"] = t.mint;
    payload["symbol"] = t.symbol;
    payload["name"] = t.name;
    payload["status"] = t.status;
    payload["buyPrice"] = core::json_number(t.buy_price);
    payload["currentPrice"] = core::json_number(t.current_price);
    payload["amountSOL"] = core::json_number(t.amount_sol);
    payload["openDate"] = t.open_date;
    payload["closeDate"] = optional_value(t.close_date);
    payload["sellPrice"] = core::json_number(t.sell_price);
    payload["pnl"] = core::json_number(t.pnl);
    payload["realized_pnl"] = core::json_number(t.realized_pnl);
    payload["changePct"] = core::json_number(t.change_pct);
    payload["maxChangePct"] = core::json_number(t.max_change_pct);
    payload["take_profit_mode"] = t.take_profit_mode;
    payload["token_image_url"] = optional_value(t.image);
    payload["strategy"] = optional_value(t.strategy);
    payload["auto"] = t.is_auto;
    payload["autoSellForbidden"] = t.auto_sell_forbidden;
    payload["steps"] = std::move(steps);
    payload["timestamp"] = now_ms;
    return {"new-trade", std::move(payload)};
}

Event balance_after_real_buy(double sol, std::int64_t now_ms, std::string_view source) {
    // The same figure goes out under two keys: a balance of 1.5 is sent as 1.5 in both balance_sol
    // and sol.
    return {"balance-updated", core::Json{{"balance_sol", core::json_number(sol)},
                                          {"mode", "real"},
                                          {"sol", core::json_number(sol)},
                                          {"source", std::string(source)},
                                          {"timestamp", now_ms}}};
}

}  // namespace vexarin::events
