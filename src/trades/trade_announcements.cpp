/*
 * Turns a trade or the trade statistics into an event, stamps it with the services' clock and
 * hands it to the page through one delivery path that the services can replace. A refused delivery
 * ends as a log line and the emitters still return success. A closed trade leads on into the
 * statistics, which are read from the pool at that moment, while a trade update is first marked
 * from the shared board of blocked sales.
 */
#include "trades/trade_announcements.hpp"
#include "trades/trades_state.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/read_operations.hpp"
#include "events/trade_change_events.hpp"
#include "events/trade_list_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::trades {
namespace {
const core::Logger LOG{"vexarin::trades::announcements"};
}

core::Status deliver_to_app(const std::shared_ptr<shell::AppHandle>& app, const events::Event& event) {
    // A null handle becomes an ordinary failure here, so the emitters log it like a refused event
    // instead of dereferencing it.
    if (!app) return core::Status::failure("Application handle not available");
    return events::emit_checked(*app, event);
}

core::Status deliver_event(const AnnouncementServices& s, const std::shared_ptr<shell::AppHandle>& app,
                     const events::Event& event) {
    // A plugged-in delivery receives a null handle as it is, because the null check sits in
    // deliver_to_app.
    return s.deliver ? s.deliver(app, event) : deliver_to_app(app, event);
}

std::int64_t now_millis_of(const AnnouncementServices& s) { return s.now_millis ? s.now_millis() : core::now_millis(); }

core::Task<core::Status> emit_closed_trade(std::shared_ptr<shell::AppHandle> app, model::TradeRecord trade,
                                           AnnouncementServices s) {
    auto sent = deliver_event(s, app, events::closed_trade(trade, now_millis_of(s)));
    if (!sent) {
        LOG.warn("Failed to emit closed trade: {}", sent.error());
    } else {
        LOG.debug("📉 [CLOSED-TRADE] Emitted closed trade: {} with {} steps", trade.id, trade.steps.size());
    }
    // The counters on the page move with the close whether or not the
    // trade itself reached it.
    co_return co_await emit_complete_trade_stats(std::move(app), std::move(s));
}

core::Task<core::Status> emit_trade_update(std::shared_ptr<shell::AppHandle> app, model::TradeRecord trade,
                                           AnnouncementServices s) {
    // The row keeps saying why the trade's sale cannot go, whoever sends it.
    sale_blocks().mark(trade);
    // The mark went onto this coroutine's own copy of the trade, so the caller's record stays as
    // it was.
    auto sent = deliver_event(s, app, events::trade_update(trade, now_millis_of(s)));
    if (!sent) LOG.warn("Failed to emit trade update: {}", sent.error());
    co_return core::Status::success();
}

core::Task<core::Status> emit_complete_trade_stats(std::shared_ptr<shell::AppHandle> app, AnnouncementServices s) {
    std::shared_ptr<database_pool::DatabasePool> pool = s.pool ? s.pool() : nullptr;
    if (!pool) {
        LOG.warn("❌ [EMIT-STATS] Database pool not available");
        co_return core::Status::success();
    }
    // The reader returns plain figures rather than a result, so a reading that could not be served
    // goes out as zeros.
    const model::TradeStats stats = co_await database_pool::get_trade_stats(*pool);
    LOG.info("📊 [EMIT-STATS] Emitting stats: total={}, open={}, closed={}, wins={}, losses={}, win_rate={:.2f}%",
             stats.total, stats.open_count, stats.closed_count, stats.wins, stats.losses, stats.win_rate);
    auto sent = deliver_event(s, app, events::trades_stats_full(stats, now_millis_of(s)));
    if (!sent) {
        LOG.warn("Failed to emit complete trade stats: {}", sent.error());
    } else {
        LOG.info("✅ [EMIT-STATS] Successfully emitted stats event with total={} trades", stats.total);
    }
    co_return core::Status::success();
}

}  // namespace vexarin::trades
