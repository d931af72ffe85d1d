// The announcements of one trade to the page, and the trade statistics that
// follow a close:
//
//   co_await trades::emit_closed_trade(app, trade, services);   // "closed-trade", then the statistics
//   co_await trades::emit_trade_update(app, trade, services);   // "trade-update"
//   co_await trades::emit_complete_trade_stats(app, services);  // "trades-stats-update", full form
//
// Payloads: events/trade_change_events.hpp, events/trade_list_events.hpp.
// None reports a failure to its caller: a refused event is a warning in the
// log, and the statistics still follow a refused "closed-trade". Each call
// reads afresh and emits at once; nothing is kept, batched or retried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/asio.hpp"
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

// Hands one event to the page; an error text when it could not.
using EventDelivery =
    std::function<core::Status(const std::shared_ptr<shell::AppHandle>&, const events::Event&)>;

struct AnnouncementServices {
    // The registered pool, or null; never waits.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // Unix milliseconds for `timestamp`; core::now_millis when empty.
    std::function<std::int64_t()> now_millis;
    // deliver_to_app when empty.
    EventDelivery deliver;
};

// AppHandle::emit, its failure answered as text; without a handle,
// "Application handle not available".
core::Status deliver_to_app(const std::shared_ptr<shell::AppHandle>& app, const events::Event& event);

// Through s.deliver (deliver_to_app when empty), and the time of s.
core::Status deliver_event(const AnnouncementServices& s, const std::shared_ptr<shell::AppHandle>& app,
                           const events::Event& event);
std::int64_t now_millis_of(const AnnouncementServices& s);

// Warns "Failed to emit closed trade: {e}" when refused (debug "📉
// [CLOSED-TRADE] Emitted closed trade: {id} with {n} steps" when sent), then
// runs emit_complete_trade_stats. Always success.
core::Task<core::Status> emit_closed_trade(std::shared_ptr<shell::AppHandle> app, model::TradeRecord trade,
                                           AnnouncementServices s);

// Warns "Failed to emit trade update: {e}" when refused. Always success.
core::Task<core::Status> emit_trade_update(std::shared_ptr<shell::AppHandle> app, model::TradeRecord trade,
                                           AnnouncementServices s);

// The statistics of every trade of every mode (all zero when the pool could
// not serve them). Without a pool: the warning "❌ [EMIT-STATS] Database pool
// not available" and nothing sent. Logs "📊 [EMIT-STATS] Emitting stats: …"
// before and "✅ [EMIT-STATS] Successfully emitted stats event with total={n}
// trades" after (info), or warns "Failed to emit complete trade stats: {e}".
// Always success.
core::Task<core::Status> emit_complete_trade_stats(std::shared_ptr<shell::AppHandle> app, AnnouncementServices s);

}  // namespace vexarin::trades
