// The neighbours that trade closing, take-profit steps and the trade views
// reach beyond the database: the application handle and the event emitters
// of the front end, the in-memory trading cache, the sell fee estimate and
// the trade notice of the sell engine. app/ plugs the real ones in
// (set_trade_neighbours at start-up); tests hand recording fakes to the
// operations directly.
//
// Every std::function member may be empty: an empty emitter or notice counts
// as sent, an empty fee estimate is fixed_rate_sell_estimate, an empty clock
// reading is core::now_millis, and without a trading cache nothing is re-priced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "events/event.hpp"
#include "model/trade_record.hpp"
#include "trades/cached_trade_figures.hpp"
#include "trades/trade_fees.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

using AppHandlePtr = std::shared_ptr<shell::AppHandle>;

// ---- events ----------------------------------------------------------------------

struct TradeEventEmitters {
    // The real ones: balances/trade_view_events.hpp and trades/trade_announcements.hpp.
    // "closed-trade" with the trade, then "trades-stats-update".
    std::function<core::Task<core::Status>(AppHandlePtr, model::TradeRecord)> emit_closed_trade;
    // The trade counters ("trades-stats-update", or "trades-update" when the
    // open trades cannot be read), then "realtime-balance-update".
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_trades_update;
    // "trade-update" with the trade.
    std::function<core::Task<core::Status>(AppHandlePtr, model::TradeRecord)> emit_trade_update;
    // "trades-stats-update".
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_complete_trade_stats;
    // "analytics-update" and "trades-pnl-update".
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_analytics_update;
    // "trade_state_changed" (trade id, mint, old status, new status, P&L),
    // then the analytics; a refused event is the caller's error.
    std::function<core::Task<core::Status>(AppHandlePtr, std::string trade_id, std::string mint,
                                           std::string old_status, std::string new_status, std::optional<double> pnl)>
        emit_trade_state_changed;
    // "trade-closure-update", then "trades-update" and its companions; a
    // refused event is the caller's error.
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_trade_closure_update;
    // A plain event built by the caller; AppHandle::emit when empty.
    std::function<core::Status(AppHandlePtr, std::string event, core::Json payload)> emit;
};

// ---- all of them -----------------------------------------------------------------

struct TradeNeighbours {
    // Where the detached announcement tasks run; the caller's executor when empty.
    core::Executor executor;
    // The registered application handle; null (none) when empty or unregistered.
    std::function<AppHandlePtr()> app_handle;
    // The registered pool, for the detached trade notice.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> db_pool;
    TradeEventEmitters events;
    std::shared_ptr<TradingCache> trading_cache;
    // The sell engine's notice of a completed trade (Telegram).
    std::function<core::Task<core::Status>(std::string trade_id,
                                           std::shared_ptr<database_pool::DatabasePool>)>
        send_trade_notification;
    std::function<TradeFeesBreakdown(const SellFeeSettings&, double tokens, double sell_price)> estimate_sell_fees;
    // Unix milliseconds for event time stamps.
    std::function<std::int64_t()> now_millis;
};

// The neighbours of the running system: set once during start-up; a copy is
// handed out (empty members until then).
void set_trade_neighbours(TradeNeighbours neighbours);
TradeNeighbours trade_neighbours();

// ---- what the operations use them through ----------------------------------------

AppHandlePtr app_handle_of(const TradeNeighbours& n);
std::int64_t now_millis_of(const TradeNeighbours& n);
// A plain event through events.emit (AppHandle::emit when empty).
core::Status emit_event(const TradeNeighbours& n, const AppHandlePtr& handle, events::Event event);
// Starts `task` detached on n.executor, or on `fallback` when that is empty.
void spawn_detached(const TradeNeighbours& n, const core::Executor& fallback, core::Task<void> task);

}  // namespace vexarin::trades
