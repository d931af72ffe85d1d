// The notice of a closed trade: its result and a summary of every closed
// trade of its mode, handed to the registered notifier (trade_notifier.hpp).
//
//   auto sent = co_await send_telegram_trade_notification(trade_id, pool, services);
//   if (!sent) LOG.warn("Failed to send Telegram notification: {}", sent.error());
//
// Anyone holding the pool may send it: the sell engine after a sale that
// closed the trade (from a task of its own, spawn_trade_notice) and the
// take-profit step that completed one. A trade that is not closed ("open",
// "partial") is skipped with a warning and counts as done. Nothing is
// retried; the caller only logs a failure.
//
// The operation holds no lock and no engine: it reads the trade and the trade
// list through the pool, the SOL/USD price and the realtime balance through
// the services (each bounded by its own wait), then awaits the notifier.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/closed_trade_figures.hpp"
#include "model/trade_notification.hpp"
#include "model/trade_record.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::wallet {
class BinanceWebSocket;
}

namespace vexarin::trading {

// What the notice reads beyond the pool. Every member may be empty.
struct TradeNoticeServices {
    // Unix milliseconds, for a closed trade without a close date; empty:
    // core::now_millis.
    std::function<std::int64_t()> now_millis;
    // The application object's SOL/USD stream, waited for a bounded time;
    // null when it cannot be reached (the notice then prices SOL at 150 USD).
    // Empty: never reachable.
    std::function<core::Task<std::shared_ptr<wallet::BinanceWebSocket>>()> sol_price_stream;
    // The balance (total_sol) of the realtime balance manager's current
    // snapshot, as the balance card and get_balance show it: 0 when there is
    // no manager, the snapshot's error when it fails (the notice then says so
    // and uses 0). Empty: 0.
    std::function<core::Task<core::Result<double>>()> balance_sol;
};

// Reads the trade, and when it is closed, fills the notice (with the global
// statistics of its mode) and hands it to notify_trade_closed. Errors:
// "Failed to get trade: {e}", "Trade not found: {id}", "Failed to calculate
// global stats: {e}", or the notifier's error text unchanged.
core::Task<core::Status> send_telegram_trade_notification(std::string trade_id, runtime::PoolPtr pool,
                                                          const TradeNoticeServices& services);

// The closed trades of `mode` (status "closed" or "stemps"), summed by the
// read worker on their net P&L, with the current SOL/USD price and balance.
// Error: "Failed to get trades: {pool error}".
core::Task<core::Result<model::GlobalTradeStats>> calculate_global_stats(runtime::PoolPtr pool, model::TradeMode mode,
                                                                         const TradeNoticeServices& services);

// ---- the figures, without the pool ---------------------------------------------

// The statistics of the database's figures (percents of what the best and
// worst trade invested, 0 when that is not above 0); USD total and balance 0.
// The total P&L and fees count the failed swaps' fees, the average P&L and
// the best and worst trade the closed trades alone.
model::GlobalTradeStats global_stats_of(const database::ClosedTradeFigures& figures);

// The notice of a closed trade, on its net P&L: "Unknown" for a missing close reason or
// strategy, 0 for a missing sell price, the duration to `now_millis` when the
// trade has no close date (whole minutes, truncated toward zero).
model::TradeNotification trade_notification_of(const model::TradeRecord& trade, std::int64_t now_millis,
                                               model::GlobalTradeStats global_stats);

}  // namespace vexarin::trading
