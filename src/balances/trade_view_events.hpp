// The page's trade lists, analytics and balance after the trades changed, and
// the two trade events whose follow-ups need them:
//
//   co_await balances::emit_trades_update(app, services);     // counters, then the balance
//   co_await balances::emit_analytics_update(app, services);  // "analytics-update", "trades-pnl-update"
//   co_await balances::emit_trade_state_changed(app, id, mint, "open", "closed", std::nullopt, services);
//   co_await balances::emit_trade_closure_update(app, services);
//
// emit_trades_update: without a pool, the warning "Database pool not available
// for trades update" and "trades-update" {message: "trades updated (no db)"}.
// Otherwise the open trades and the closed count (a failed count is 0) go out
// as the counters of "trades-stats-update", followed by the balance refresh.
// When the open trades cannot be read, the whole list goes out as the
// fallback "trades-update" (no counters), followed by the refresh; when the
// list cannot be read either, the error notice and nothing more. The balance
// refresh asks the realtime balance manager for a ManualUpdate and sends the
// snapshot it answers as "realtime-balance-update" (the manager sends its own
// copy too when it holds the handle); no manager or a failed recalculation
// sends nothing and logs nothing.
//
// emit_analytics_update: nothing without a pool; the unified statistics
// (balances/unified_stats.hpp) as "analytics-update" and then "trades-pnl-update".
// A failed computation prints "Failed to generate unified stats for analytics
// update: {e}" to standard error and sends neither; a refused "analytics-update"
// prints "Failed to emit analytics update: {e}" there and the notice still goes.
//
// emit_trade_state_changed / emit_trade_closure_update send their event and
// then run emit_analytics_update / emit_trades_update; a refused event is
// the caller's error ("Failed to emit trade state change: {e}", "Failed to
// emit trade closure update: {e}") and skips the follow-up.
//
// trade_view_emitters hands these to the trade layer (trades/trade_neighbours.hpp).
//
// The others never fail. Payloads: events/trade_change_events.hpp and
// events/trade_list_events.hpp. Every call reads afresh; nothing is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balances/realtime_balance.hpp"
#include "balances/unified_stats.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trade_record.hpp"
#include "trades/trade_announcements.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::balances {

using TradeList = std::vector<model::TradeRecord>;

// The pool's reads the trade lists use; an empty member is the pool's own
// (open trades from the cache loader, the closed count, the whole list).
struct TradeListReads {
    std::function<core::Task<core::Result<TradeList>>(database_pool::DatabasePool&)> open_trades;
    std::function<core::Task<core::Result<std::int64_t>>(database_pool::DatabasePool&)> closed_count;
    std::function<core::Task<core::Result<TradeList>>(database_pool::DatabasePool&)> all_trades;
};

struct TradeViewEventServices {
    // The registry's pool, the clock of `timestamp` and the delivery.
    trades::AnnouncementServices announce;
    // The registered realtime balance manager, or null.
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;
    UnifiedStatsSources stats;
    TradeListReads reads;
};

core::Task<core::Status> emit_trades_update(std::shared_ptr<shell::AppHandle> app, TradeViewEventServices s);

core::Task<core::Status> emit_analytics_update(std::shared_ptr<shell::AppHandle> app, TradeViewEventServices s);

core::Task<core::Status> emit_trade_state_changed(std::shared_ptr<shell::AppHandle> app, std::string trade_id,
                                                  std::string mint, std::string old_status, std::string new_status,
                                                  std::optional<double> pnl, TradeViewEventServices s);

core::Task<core::Status> emit_trade_closure_update(std::shared_ptr<shell::AppHandle> app, TradeViewEventServices s);

// The trade layer's emitters over `s`: the ones above and the announcements
// of trades/trade_announcements.hpp (`emit` left empty).
trades::TradeEventEmitters trade_view_emitters(std::shared_ptr<const TradeViewEventServices> s);

// The same emitters with every balance they read or recalculate, the
// statistics' included, asked of `manager` (a view sharing one computation,
// realtime_balance.hpp).
trades::TradeEventEmitters trade_view_emitters_with_balance(TradeViewEventServices s,
                                                            std::shared_ptr<RealtimeBalanceManager> manager);

}  // namespace vexarin::balances
