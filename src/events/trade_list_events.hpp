// The events that bring the page's trade lists, counters and statistics up to
// date after the trades changed (keys in byte order, records inside a payload
// converted with their keys in byte order too, non-finite numbers null,
// `timestamp` Unix milliseconds):
//
//   trades-stats-update  counters   {stats: {closed_count, open_count, total_count}, timestamp}
//                        full       {stats: the nine TradeStats figures, timestamp}
//   trades-update        fallback   {closed_count, count, source: "database_fallback",
//                                    timestamp, trades: every listed record}
//                        error      {cache_error, db_error, message: "trades updated (error)", timestamp}
//                        no pool    {message: "trades updated (no db)", timestamp}
//   analytics-update     {timestamp, unified_stats}
//   trades-pnl-update    {message: "PnL updated", timestamp}
//
// The fallback counts a trade as open when its status is exactly "open" or
// "partial"; any other spelling counts as closed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "events/event.hpp"
#include "model/trade_record.hpp"
#include "model/unified_stats.hpp"

namespace vexarin::events {

// total_count is open_count + closed_count.
Event trades_stats_counts(std::int64_t closed_count, std::uint64_t open_count, std::int64_t now_ms);

Event trades_stats_full(const model::TradeStats& stats, std::int64_t now_ms);

Event trades_update_fallback(const std::vector<model::TradeRecord>& trades, std::int64_t now_ms);

Event trades_update_error(std::string_view cache_error, std::string_view db_error, std::int64_t now_ms);

Event trades_update_without_pool(std::int64_t now_ms);

Event analytics_update(const model::UnifiedStats& stats, std::int64_t now_ms);

Event trades_pnl_update(std::int64_t now_ms);

}  // namespace vexarin::events
