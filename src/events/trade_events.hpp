// The events the pool sends when a trade closes or leaves the trading cache.
//
//   force-refresh-trades  {reason, timestamp, trade_id}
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

// The trade left the trading cache; `closed_trade` is its stored record.
Event cache_trade_closed(const model::TradeRecord& closed_trade, const std::string& trade_id, std::int64_t now_ms);

}  // namespace vexarin::events
