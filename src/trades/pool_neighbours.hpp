// The neighbours that trade closing, take-profit steps and the trade-cache
// coupling reach beyond the database: the application handle and the event
// emitters of the front end, the in-memory trading cache, the sell fee
// estimate and the trade notice of the sell engine. The subsystems that own
// them plug the real ones in (set_pool_neighbours at start-up); tests hand
// recording fakes to the operations directly.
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

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

using AppHandlePtr = std::shared_ptr<shell::AppHandle>;

// ---- fees ----------------------------------------------------------------------

// The fee breakdown of one swap, in SOL unless named otherwise.
struct TradeFeesBreakdown {
    double input_amount_sol = 0.0;
    double gross_amount_sol = 0.0;
    double vexarin_platform_fee_sol = 0.0;
    double priority_fee_sol = 0.0;
    double network_fee_sol = 0.0;
    double slippage_impact_sol = 0.0;
    double total_fees_sol = 0.0;
    double net_amount_sol = 0.0;
    double effective_price = 0.0;
};

// Keys in the breakdown's declaration order; non-finite numbers are null.
core::OrderedJson to_ordered_json(const TradeFeesBreakdown& fees);

// The fee settings a sell estimate is made with (the code defaults when no
// global configuration is stored).
struct SellFeeSettings {
    double priority_fee_sol = 0.00005;
    double network_fee_sol = 0.000005;
    double slippage_percentage = 1.0;
};

// The estimate of selling `tokens` at `sell_price` without network access: a
// fixed 1 % slippage, a 0.5 % platform fee counted on both legs, plus the two
// flat fees. The slippage setting does not enter it.
TradeFeesBreakdown fixed_rate_sell_estimate(const SellFeeSettings& settings, double tokens, double sell_price);

// ---- trading cache -------------------------------------------------------------

// The figures of a cached open trade that a re-price reads and writes.
struct CachedTradeFigures {
    double buy_price = 0.0;
    double amount_sol = 0.0;
    double current_price = 0.0;
    double change_pct = 0.0;
    double pnl_sol = 0.0;
    double highest_price = 0.0;

    // A trade not cached before: at its buy price, no change, no P&L.
    static CachedTradeFigures from_trade(const model::TradeRecord& trade);
};

// Moves the figures to `price`: change and P&L against the buy price (only
// the current price when the buy price is not positive); the highest price
// never decreases.
void apply_price(CachedTradeFigures& figures, double price);

// A pending write of a re-priced trade's figures.
struct PriceFlushEntry {
    std::string trade_id;
    double current_price = 0.0;
    double change_pct = 0.0;
    double pnl_sol = 0.0;
};

class TradingCache {
public:
    virtual ~TradingCache() = default;
    // Adds the trade (CachedTradeFigures::from_trade) unless its id is cached.
    virtual void get_or_insert_trade(const model::TradeRecord& trade) = 0;
    // Runs `change` on the cached trade under its exclusive entry lock;
    // false when the id is not cached. `change` must not block.
    virtual bool update_trade(const std::string& trade_id,
                              const std::function<void(CachedTradeFigures&)>& change) = 0;
    // A copy of the cached trade, taken under a shared entry lock.
    virtual std::optional<CachedTradeFigures> read_trade(const std::string& trade_id) const = 0;
    // Queues the figures for writing (PriceFlushQueue: bounded, by trade).
    virtual void push_flush(PriceFlushEntry entry) = 0;
};

// ---- events ----------------------------------------------------------------------

struct TradeEventEmitters {
    // "closed-trade" with the trade, then "trades-stats-update".
    std::function<core::Task<core::Status>(AppHandlePtr, model::TradeRecord)> emit_closed_trade;
    // "trades-update" with the open trades and its companions.
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_trades_update;
    // "trade-update" with the trade.
    std::function<core::Task<core::Status>(AppHandlePtr, model::TradeRecord)> emit_trade_update;
    // "trades-stats-update".
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_complete_trade_stats;
    // "analytics-update" and "trades-pnl-update".
    std::function<core::Task<core::Status>(AppHandlePtr)> emit_analytics_update;
    // A plain event built by the caller; AppHandle::emit when empty.
    std::function<core::Status(AppHandlePtr, std::string event, core::Json payload)> emit;
};

// ---- all of them -----------------------------------------------------------------

struct PoolNeighbours {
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
void set_pool_neighbours(PoolNeighbours neighbours);
PoolNeighbours pool_neighbours();

// ---- what the operations use them through ----------------------------------------

AppHandlePtr app_handle_of(const PoolNeighbours& n);
std::int64_t now_millis_of(const PoolNeighbours& n);
// A plain event through events.emit (AppHandle::emit when empty).
core::Status emit_event(const PoolNeighbours& n, const AppHandlePtr& handle, events::Event event);
// Starts `task` detached on n.executor, or on `fallback` when that is empty.
void spawn_detached(const PoolNeighbours& n, const core::Executor& fallback, core::Task<void> task);

}  // namespace vexarin::trades
