/*
 * Builds the events that refresh the page's trade lists, counters and figures. Several builders
 * share an event name but not a payload shape: both statistics builders use trades-stats-update,
 * and the fallback, error and no-pool builders use trades-update, so a receiver has to tell the
 * shapes apart by their keys. No state is kept here, and the time comes from the caller.
 */
#include "events/trade_list_events.hpp"
#include "model/trade_state.hpp"

#include <string>
#include <utility>

namespace vexarin::events {

Event trades_stats_counts(std::int64_t closed_count, std::uint64_t open_count, std::int64_t now_ms) {
    // The cast keeps the sum signed; without it closed_count would be converted to unsigned. With
    // 3 open and 40 closed the total is 43.
    const auto total = static_cast<std::int64_t>(open_count) + closed_count;
    return {"trades-stats-update",
            core::Json{{"stats", {{"closed_count", closed_count}, {"open_count", open_count}, {"total_count", total}}},
                       {"timestamp", now_ms}}};
}

Event trades_stats_full(const model::TradeStats& stats, std::int64_t now_ms) {
    return {"trades-stats-update", core::Json{{"stats", stats}, {"timestamp", now_ms}}};
}

Event trades_update_fallback(const std::vector<model::TradeRecord>& trades, std::int64_t now_ms) {
    std::uint64_t open = 0;
    core::Json listed = core::Json::array();
    for (const model::TradeRecord& t : trades) {
        if (model::is_open(t.status)) ++open;
        listed.push_back(t);
    }
    // Closed is whatever is not open, so both counts add up to the list's length: five records of
    // which one is "open" and one "partial" give count 2 and closed_count 3.
    return {"trades-update", core::Json{{"closed_count", static_cast<std::uint64_t>(trades.size()) - open},
                                        {"count", open},
                                        {"source", "database_fallback"},
                                        {"timestamp", now_ms},
                                        {"trades", std::move(listed)}}};
}

Event trades_update_error(std::string_view cache_error, std::string_view db_error, std::int64_t now_ms) {
    return {"trades-update", core::Json{{"cache_error", std::string(cache_error)},
                                        {"db_error", std::string(db_error)},
                                        {"message", "trades updated (error)"},
                                        {"timestamp", now_ms}}};
}

Event trades_update_without_pool(std::int64_t now_ms) {
    return {"trades-update", core::Json{{"message", "trades updated (no db)"}, {"timestamp", now_ms}}};
}

Event analytics_update(const model::UnifiedStats& stats, std::int64_t now_ms) {
    return {"analytics-update", core::Json{{"timestamp", now_ms}, {"unified_stats", stats}}};
}

Event trades_pnl_update(std::int64_t now_ms) {
    return {"trades-pnl-update", core::Json{{"message", "PnL updated"}, {"timestamp", now_ms}}};
}

}  // namespace vexarin::events
