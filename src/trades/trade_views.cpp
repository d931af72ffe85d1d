/*
 * Carries a changed price or a closed trade into the trading cache and to the front end. A
 * re-price by mint reads its open trades through the pool and gives each to
 * update_cached_trade_price, which changes the cache entry and queues its figures as a flush
 * entry. Mints whose read came back empty are noted in the pool's OpenTradeMints, so a later
 * re-price can end before the read. After a mutation the re-price is awaited first, and the list
 * and analytics events follow from a detached task.
 */
#include "trades/trade_views.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "events/trade_events.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"

namespace vexarin::trades {

using database_pool::DatabasePool;
using database_pool::GetOpenTradesForToken;
using database_pool::GetTradeById;
using database_pool::OpenTradeMints;
using database_pool::TradeRecord;
using database_pool::Trades;

namespace {

const core::Logger LOG{"vexarin::trades::trade_views"};

bool usable_price(double price) { return std::isfinite(price) && price > 0.0; }

// Takes its arguments by value because it runs detached and may outlive the caller's frame. A
// failed trades update is logged and the analytics update still goes out.
core::Task<void> refresh_events_task(TradeNeighbours n, AppHandlePtr handle, std::string label, std::string mint) {
    if (n.events.emit_trades_update) {
        auto updated = co_await n.events.emit_trades_update(handle);
        if (!updated) LOG.warn("Failed to emit trades update after {} for {}: {}", label, mint, updated.error());
    }
    if (n.events.emit_analytics_update) (void)co_await n.events.emit_analytics_update(handle);
}

}  // namespace

core::Task<core::Status> update_cache_price(DatabasePool& pool, TradeNeighbours n, std::string mint, double price) {
    // A zero, negative or non-number price would turn every cached change and
    // P&L into nonsense (or NaN) that later writes carry into the database.
    if (!usable_price(price)) co_return core::Status::success();
    // Most tokens have no open trade: those known to have none cost no read.
    OpenTradeMints& known = pool.open_trade_mints();
    if (known.known_without_open_trades(mint)) co_return core::Status::success();
    // Taken before the read is requested, so the mark below carries the generation the empty
    // answer belongs to and not one from after a trade opened meanwhile.
    const std::uint64_t seen = known.generation();
    auto task = pool.request(GetOpenTradesForToken{mint});
    auto trades = co_await std::move(task);
    if (!trades) co_return trades.take_error();
    if (trades->empty()) {
        known.keep_without_open_trades(mint, seen);
        co_return core::Status::success();
    }
    for (const auto& trade : *trades) update_cached_trade_price(n, trade, price);
    co_return core::Status::success();
}

void update_cached_trade_price(const TradeNeighbours& n, const TradeRecord& trade, double price) {
    if (!usable_price(price) || !n.trading_cache) return;
    TradingCache& cache = *n.trading_cache;
    // Inserts only when the id is absent; a cached entry keeps its latest and peak price. Without
    // this, update_trade would find nothing for a new trade and the re-price would be lost.
    cache.get_or_insert_trade(trade);
    cache.update_trade(trade.id, [price](CachedTradeFigures& figures) { apply_price(figures, price); });
    // Read back separately: a concurrent re-price in between makes the
    // entry carry the later figures, which is what should be written.
    if (auto now = cache.read_trade(trade.id)) {
        cache.push_flush(PriceFlushEntry{trade.id, now->current_price, now->change_pct, now->pnl_sol});
    }
}

core::Task<void> remove_trade_from_cache(DatabasePool& pool, TradeNeighbours n, std::string trade_id) {
    auto task = pool.request(GetTradeById{trade_id});
    auto trade = co_await std::move(task);
    // The first test catches a failed read, the second an id with no stored trade.
    if (!trade || !*trade) co_return;
    AppHandlePtr handle = app_handle_of(n);
    if (!handle) co_return;
    (void)emit_event(n, handle, events::cache_trade_closed(**trade, trade_id, now_millis_of(n)));
}

core::Task<void> refresh_trade_views_after_mutation(DatabasePool& pool, TradeNeighbours n, std::string mint,
                                                    std::string label, double price) {
    if (usable_price(price)) {
        auto task = update_cache_price(pool, n, mint, price);
        auto repriced = co_await std::move(task);
        if (!repriced) LOG.warn("Failed to update cache price after {} for {}: {}", label, mint, repriced.error());
    }
    AppHandlePtr handle = app_handle_of(n);
    if (!handle) co_return;
    const auto executor = co_await asio::this_coro::executor;
    // Label and mint are moved only here, after the warning above has used them.
    auto events = refresh_events_task(n, std::move(handle), std::move(label), std::move(mint));
    spawn_detached(n, executor, std::move(events));
}

}  // namespace vexarin::trades
