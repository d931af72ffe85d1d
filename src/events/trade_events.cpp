/*
 * Builds the events that make the page reload its trade lists or take in a closed trade; each
 * function just fills a name and a JSON object from its arguments, so sending the result is left
 * to the caller.
 */
#include "events/trade_events.hpp"

namespace vexarin::events {

Event force_refresh_trades(std::string_view reason, const std::string& trade_id, std::int64_t now_ms) {
    return {"force-refresh-trades",
            core::Json{{"reason", std::string(reason)}, {"timestamp", now_ms}, {"trade_id", trade_id}}};
}

Event force_refresh_trades_after_action(std::string_view action, const std::string& trade_id, std::int64_t now_ms) {
    return {"force-refresh-trades",
            core::Json{{"action", std::string(action)}, {"timestamp", now_ms}, {"trade_id", trade_id}}};
}

Event cache_trade_closed(const model::TradeRecord& closed_trade, const std::string& trade_id, std::int64_t now_ms) {
    // The record is embedded through its own JSON conversion, so changing that conversion changes
    // this payload too.
    return {"cache-trade-closed",
            core::Json{{"closed_trade", closed_trade}, {"timestamp", now_ms}, {"trade_id", trade_id}}};
}

}  // namespace vexarin::events
