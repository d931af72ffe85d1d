#include "events/trade_change_events.hpp"

#include <string>
#include <utility>

namespace vexarin::events {
namespace {

template <typename T>
core::Json optional_value(const std::optional<T>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

core::Json steps_of(const model::TradeRecord& t) {
    core::Json steps = core::Json::array();
    for (const model::TradeStep& step : t.steps) steps.push_back(step);
    return steps;
}

// The keys both announcements share, as the record holds them.
core::Json shared_keys(const model::TradeRecord& t, std::int64_t now_ms) {
    core::Json payload = core::Json::object();
    payload["amountSOL"] = core::json_number(t.amount_sol);
    payload["auto"] = t.is_auto;
    payload["autoSellForbidden"] = t.auto_sell_forbidden;
    payload["buyPrice"] = core::json_number(t.buy_price);
    payload["closeDate"] = optional_value(t.close_date);
    payload["currentPrice"] = core::json_number(t.current_price);
    payload["id"] = t.id;
    payload["mint"] = t.mint;
    payload["name"] = t.name;
    payload["openDate"] = t.open_date;
    payload["pnl"] = core::json_number(t.pnl);
    payload["realized_pnl"] = core::json_number(t.realized_pnl);
    payload["sellPrice"] = core::json_number(t.sell_price);
    payload["status"] = t.status;
    payload["steps"] = steps_of(t);
    payload["strategy"] = optional_value(t.strategy);
    payload["symbol"] = t.symbol;
    payload["take_profit_mode"] = t.take_profit_mode;
    payload["timestamp"] = now_ms;
    return payload;
}

}  // namespace

Event closed_trade(const model::TradeRecord& t, std::int64_t now_ms) {
    core::Json payload = shared_keys(t, now_ms);
    // The close froze the change and the peak; the live ones went on moving
    // with the price until the sale settled.
    payload["changePct"] = core::json_number(t.final_change_pct ? *t.final_change_pct : t.change_pct);
    payload["maxChangePct"] = core::json_number(t.final_max_change_pct ? *t.final_max_change_pct : t.max_change_pct);
    payload["token_image_url"] = t.token_image_url ? optional_value(t.token_image_url) : optional_value(t.image);
    payload["buy_fees_breakdown"] = optional_value(t.buy_fees_breakdown);
    payload["sell_fees_breakdown"] = optional_value(t.sell_fees_breakdown);
    payload["effective_buy_price"] = core::json_number(t.effective_buy_price);
    payload["effective_sell_price"] = core::json_number(t.effective_sell_price);
    payload["net_pnl"] = core::json_number(t.net_pnl);
    payload["total_fees_sol"] = core::json_number(t.total_fees_sol);
    return {"closed-trade", std::move(payload)};
}

Event trade_update(const model::TradeRecord& t, std::int64_t now_ms) {
    core::Json payload = shared_keys(t, now_ms);
    payload["changePct"] = core::json_number(t.change_pct);
    payload["maxChangePct"] = core::json_number(t.max_change_pct);
    payload["token_image_url"] = optional_value(t.image);
    // What the row counts the trade's money from (live_trade_money.hpp): the
    // fees booked so far, the steps' SOL and the tokens bought and held. A row
    // priced without them counts a partly sold trade as holding nothing and
    // an untouched one as paying no fee.
    payload["original_token_amount"] = core::json_number(t.original_token_amount);
    payload["remaining_token_amount"] = core::json_number(t.remaining_token_amount);
    payload["total_fees_sol"] = core::json_number(t.total_fees_sol);
    payload["total_sold_sol"] = core::json_number(t.total_sold_sol);
    // Why its sale cannot go, while it cannot: the row says so.
    payload["saleBlocked"] = optional_value(t.sale_blocked);
    payload["saleBlockedDetail"] = optional_value(t.sale_blocked_detail);
    // A sale of it being confirmed on chain, and a close waiting for that.
    payload["saleConfirming"] = optional_value(t.sale_confirming);
    payload["closeWaiting"] = optional_value(t.close_waiting);
    return {"trade-update", std::move(payload)};
}

Event trade_state_changed(std::string_view trade_id, std::string_view mint, std::string_view old_status,
                          std::string_view new_status, std::optional<double> pnl, std::int64_t now_ms) {
    return {"trade_state_changed", core::Json{{"mint", std::string(mint)},
                                              {"new_status", std::string(new_status)},
                                              {"old_status", std::string(old_status)},
                                              {"pnl", core::json_number(pnl)},
                                              {"timestamp", now_ms},
                                              {"trade_id", std::string(trade_id)}}};
}

Event trade_closure_update(std::int64_t now_ms) {
    return {"trade-closure-update", core::Json{{"action", "reset_closed_pagination"},
                                               {"event_type", "trade_closed"},
                                               {"timestamp", now_ms}}};
}

}  // namespace vexarin::events
