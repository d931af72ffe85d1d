/*
 * Reads the store anew after trades change and hands the page its events through deliver_event. In
 * emit_trades_update the read of the open trades picks the path: counters when it succeeds,
 * fallback_list when it fails. The state-change and closure emitters send their own event first
 * and end in emit_analytics_update or emit_trades_update. The public coroutines own their
 * arguments, while the helpers borrow them by reference from the frame that awaits them.
 * trade_view_emitters wraps these calls in callbacks that share one services object.
 */
#include "balances/trade_view_events.hpp"

#include <utility>

#include "balances/trade_view_jobs.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/realtime_balance_events.hpp"
#include "events/trade_change_events.hpp"
#include "events/trade_list_events.hpp"

namespace vexarin::balances {
namespace {

using database_pool::DatabasePool;
using trades::deliver_event;
using trades::now_millis_of;

const core::Logger LOG{"vexarin::balances::trade_view_events"};

// Borrows both arguments, so the task must be awaited while the caller's frame still holds them,
// as emit_trades_update does.
core::Task<core::Result<TradeList>> open_trades(const TradeListReads& r, DatabasePool& pool) {
    if (r.open_trades) co_return co_await r.open_trades(pool);
    auto task = pool.request(database_pool::GetOpenTradesForCache{});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::int64_t>> closed_count(const TradeListReads& r, DatabasePool& pool) {
    if (r.closed_count) co_return co_await r.closed_count(pool);
    auto task = pool.request(jobs::GetClosedTradesCount{});
    co_return co_await std::move(task);
}

core::Task<core::Result<TradeList>> all_trades(const TradeListReads& r, DatabasePool& pool) {
    if (r.all_trades) co_return co_await r.all_trades(pool);
    co_return co_await database_pool::list_trades(pool);
}

// The snapshot the page shows beside the lists, recalculated now. Whether it
// reached the page is not worth a line: the manager sends its own copy.
core::Task<bool> refresh_balance(const std::shared_ptr<shell::AppHandle>& app, const TradeViewEventServices& s) {
    // The lookup function may be unset or may answer null; both end as false. The local shared_ptr
    // keeps the manager alive while the recalculation is suspended.
    std::shared_ptr<RealtimeBalanceManager> manager = s.manager ? s.manager() : nullptr;
    if (!manager) co_return false;
    auto updating = manager->update_balance(ManualUpdate{});
    auto snapshot = co_await std::move(updating);
    if (!snapshot) co_return false;
    (void)deliver_event(s.announce, app, events::realtime_balance_update(*snapshot));
    // True means a snapshot was computed, even if its delivery was refused just above.
    co_return true;
}

// `open` is the size of the list the caller has already read; the closed count comes from a second
// read here, so the two figures can belong to slightly different moments.
core::Task<void> counters(const std::shared_ptr<shell::AppHandle>& app, const TradeViewEventServices& s,
                          DatabasePool& pool, std::uint64_t open) {
    auto counted = co_await closed_count(s.reads, pool);
    // The count's error is dropped so that the open figure still goes out.
    const std::int64_t closed = counted ? *counted : 0;
    // The closed count comes first in this call and the open one second: with 3 open and 40 closed
    // trades it passes 40, 3. Both are integers, so the compiler would not catch a swap.
    auto sent = deliver_event(s.announce, app, events::trades_stats_counts(closed, open, now_millis_of(s.announce)));
    if (!sent) {
        LOG.warn("Failed to emit trades stats update: {}", sent.error());
    } else {
        LOG.debug("✅ [TRADES-STATS] Emitted stats: {} open, {} closed", open, closed);
    }
    // Runs whether or not the counters were delivered, since the balance does not depend on them.
    if (co_await refresh_balance(app, s)) {
        LOG.debug("✅ [BALANCE-UPDATE] Triggered immediate balance refresh after trades update");
    }
}

// `cache_error` refers to the failed result in emit_trades_update's frame, which stays alive
// because that coroutine awaits this one.
core::Task<void> fallback_list(const std::shared_ptr<shell::AppHandle>& app, const TradeViewEventServices& s,
                               DatabasePool& pool, const std::string& cache_error) {
    LOG.warn("Failed to get open trades from cache for update: {}", cache_error);
    auto listed = co_await all_trades(s.reads, pool);
    if (!listed) {
        LOG.warn("Both cache and database failed for trades update. Cache: {}, DB: {}", cache_error, listed.error());
        // Carries both error texts, so the page can tell the failed cache read from the failed
        // list read.
        auto sent = deliver_event(s.announce, app,
                                  events::trades_update_error(cache_error, listed.error(), now_millis_of(s.announce)));
        if (!sent) LOG.warn("Failed to emit error trades update: {}", sent.error());
        co_return;
    }
    auto sent = deliver_event(s.announce, app, events::trades_update_fallback(*listed, now_millis_of(s.announce)));
    if (!sent) {
        LOG.warn("Failed to emit fallback trades update: {}", sent.error());
    } else {
        LOG.debug("⚠️ [TRADES-UPDATE] Emitted {} total trades from database (fallback)", listed->size());
    }
    (void)co_await refresh_balance(app, s);
}

}  // namespace

// Takes `app` and `s` by value so that they live in this coroutine's frame across its suspensions;
// the helpers' references point into it. Failed reads and refused events are logged and still end
// in success.
core::Task<core::Status> emit_trades_update(std::shared_ptr<shell::AppHandle> app, TradeViewEventServices s) {
    // Held here until the end: the helpers get a plain reference to the pool, which this
    // shared_ptr keeps valid while they wait.
    std::shared_ptr<DatabasePool> pool = s.announce.pool ? s.announce.pool() : nullptr;
    if (!pool) {
        LOG.warn("Database pool not available for trades update");
        auto sent = deliver_event(s.announce, app, events::trades_update_without_pool(now_millis_of(s.announce)));
        if (!sent) LOG.warn("Failed to emit trades update: {}", sent.error());
        co_return core::Status::success();
    }
    auto open = co_await open_trades(s.reads, *pool);
    if (open) {
        // Only the number of open trades goes on; the records themselves are not sent on this
        // path.
        co_await counters(app, s, *pool, open->size());
    } else {
        co_await fallback_list(app, s, *pool, open.error());
    }
    co_return core::Status::success();
}

core::Task<core::Status> emit_analytics_update(std::shared_ptr<shell::AppHandle> app, TradeViewEventServices s) {
    std::shared_ptr<DatabasePool> pool = s.announce.pool ? s.announce.pool() : nullptr;
    if (!pool) co_return core::Status::success();
    // `pool` is checked above because calculate_unified_stats dereferences it without a check of
    // its own.
    auto stats = co_await calculate_unified_stats(pool, s.stats);
    if (!stats) {
        core::console_error("Failed to generate unified stats for analytics update: {}", stats.error());
        co_return core::Status::success();
    }
    auto sent = deliver_event(s.announce, app, events::analytics_update(*stats, now_millis_of(s.announce)));
    if (!sent) core::console_error("Failed to emit analytics update: {}", sent.error());
    // Reads the clock again, so its timestamp can be later than that of the analytics event before
    // it.
    auto noticed = deliver_event(s.announce, app, events::trades_pnl_update(now_millis_of(s.announce)));
    if (!noticed) LOG.warn("Failed to emit trades PnL update: {}", noticed.error());
    co_return core::Status::success();
}

core::Task<core::Status> emit_trade_state_changed(std::shared_ptr<shell::AppHandle> app, std::string trade_id,
                                                  std::string mint, std::string old_status, std::string new_status,
                                                  std::optional<double> pnl, TradeViewEventServices s) {
    // The strings are passed without being moved, and `app` and `s` are still needed for the
    // follow-up below.
    auto sent = deliver_event(
        s.announce, app,
        events::trade_state_changed(trade_id, mint, old_status, new_status, pnl, now_millis_of(s.announce)));
    if (!sent) co_return core::Status::failure("Failed to emit trade state change: " + sent.error());
    // The moves come last, after the final use of `app` and `s` here. The follow-up returns
    // success on each of its paths, so a failure from this function means that the state-change
    // event itself was refused.
    co_return co_await emit_analytics_update(std::move(app), std::move(s));
}

// Follows the same order as emit_trade_state_changed, but ends in the list update, which also
// succeeds on each path; a failure therefore points to the closure event.
core::Task<core::Status> emit_trade_closure_update(std::shared_ptr<shell::AppHandle> app, TradeViewEventServices s) {
    auto sent = deliver_event(s.announce, app, events::trade_closure_update(now_millis_of(s.announce)));
    if (!sent) co_return core::Status::failure("Failed to emit trade closure update: " + sent.error());
    co_return co_await emit_trades_update(std::move(app), std::move(s));
}

// `s` must not be null, since the callbacks dereference it unchecked. Each one captures the
// shared_ptr by value, so the services live as long as any copy of an emitter does.
trades::TradeEventEmitters trade_view_emitters(std::shared_ptr<const TradeViewEventServices> s) {
    trades::TradeEventEmitters e;
    e.emit_closed_trade = [s](trades::AppHandlePtr app, model::TradeRecord trade) {
        return trades::emit_closed_trade(std::move(app), std::move(trade), s->announce);
    };
    e.emit_trade_update = [s](trades::AppHandlePtr app, model::TradeRecord trade) {
        return trades::emit_trade_update(std::move(app), std::move(trade), s->announce);
    };
    e.emit_complete_trade_stats = [s](trades::AppHandlePtr app) {
        return trades::emit_complete_trade_stats(std::move(app), s->announce);
    };
    // `*s` is copied into the coroutine's by-value parameter, so a running update does not depend
    // on this callback still existing, and the shared object stays unchanged for the next call.
    e.emit_trades_update = [s](trades::AppHandlePtr app) { return emit_trades_update(std::move(app), *s); };
    e.emit_analytics_update = [s](trades::AppHandlePtr app) { return emit_analytics_update(std::move(app), *s); };
    e.emit_trade_state_changed = [s](trades::AppHandlePtr app, std::string trade_id, std::string mint,
                                     std::string old_status, std::string new_status, std::optional<double> pnl) {
        return emit_trade_state_changed(std::move(app), std::move(trade_id), std::move(mint), std::move(old_status),
                                        std::move(new_status), pnl, *s);
    };
    e.emit_trade_closure_update = [s](trades::AppHandlePtr app) { return emit_trade_closure_update(std::move(app), *s); };
    return e;
}

trades::TradeEventEmitters trade_view_emitters_with_balance(TradeViewEventServices s,
                                                            std::shared_ptr<RealtimeBalanceManager> manager) {
    // Replaces any lookup the caller had set. The lambda owns the manager, so the emitters keep it
    // alive.
    s.manager = [manager] { return manager; };
    // The statistics carry a lookup of their own; without this line the analytics could take their
    // snapshot from a different manager than the balance refresh. Both assignments must come
    // before `s` is moved into its const shared form.
    s.stats.manager = s.manager;
    return trade_view_emitters(std::make_shared<const TradeViewEventServices>(std::move(s)));
}

}  // namespace vexarin::balances
