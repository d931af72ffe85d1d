// The events the pool sends when a trade closes or leaves the trading cache.
//
//   force-refresh-trades  {reason, timestamp, trade_id}
//                         {action, timestamp, trade_id}   (after the user's own buy or close)
//   cache-trade-closed    {closed_trade, timestamp, trade_id}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "events/event.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {

// The trade lists must be read again; `reason` names the change
// ("trade_closed", "tp_complete").
Event force_refresh_trades(std::string_view reason, const std::string& trade_id, std::int64_t now_ms);

// The same after the user's own action ("manual_buy", "manual_close"), which
// names itself with "action" where the pool's refreshes carry a "reason".
Event force_refresh_trades_after_action(std::string_view action, const std::string& trade_id, std::int64_t now_ms);

// The trade left the trading cache; `closed_trade` is its stored record.
Event cache_trade_closed(const model::TradeRecord& closed_trade, const std::string& trade_id, std::int64_t now_ms);

}  // namespace vexarin::events
