/*
 * Builds the trade layer's collaborators from the runtime and registers them with the trades and
 * radar modules. The event emitters and the notice sender are made first and gathered into one
 * TradeNeighbours value, which is then installed for the whole process. The repricer goes in last
 * and reaches the installed neighbours through their global accessor.
 */
#include "app/trade_wiring.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/state.hpp"
#include "app/stats_wiring.hpp"
#include "app/trade_notice_wiring.hpp"
#include "core/timeout.hpp"
#include "database_pool/pool.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "trades/trade_announcements.hpp"
#include "trades/trade_views.hpp"
#include "trades/trading_cache.hpp"
#include "trading/sell_engine_services.hpp"
#include "trading/trade_notification.hpp"

namespace vexarin::app {
namespace {

// The pool is dereferenced unchecked, so it must not be null. Holding the shared pointer in this
// coroutine's frame keeps the pool alive until the awaited update, which was given a plain
// reference, has finished.
core::Task<core::Status> reprice(std::shared_ptr<database_pool::DatabasePool> pool, std::string mint, double price) {
    auto task = trades::update_cache_price(*pool, trades::trade_neighbours(), std::move(mint), price);
    co_return co_await std::move(task);
}

}  // namespace

balances::TradeViewEventServices production_trade_view_event_services(const runtime::Runtime& rt) {
    balances::TradeViewEventServices s;
    s.announce.pool = rt.pool;
    s.announce.now_millis = rt.now_millis;
    // The manager is looked up at each call, so one registered or replaced after this wiring is
    // the one used.
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.stats = production_unified_stats_sources(rt);
    return s;
}

trades::TradeEventEmitters production_trade_event_emitters(const runtime::Runtime& rt) {
    return balances::trade_view_emitters(
        std::make_shared<const balances::TradeViewEventServices>(production_trade_view_event_services(rt)));
}

trades::TradeNeighbours production_trade_neighbours(const runtime::Runtime& rt) {
    trades::TradeNeighbours neighbours;
    neighbours.executor = rt.executor;
    neighbours.app_handle = rt.app_handle;
    neighbours.db_pool = rt.pool;
    neighbours.now_millis = rt.now_millis;
    neighbours.trading_cache = trades::shared_trading_cache();
    neighbours.events = production_trade_event_emitters(rt);
    // Built once and shared: copies of the closure below copy the pointer, not the services. The
    // pool for a notice comes from its caller, not from the runtime, and a null runtime clock
    // gives way to the system clock for the time limit.
    auto notice = std::make_shared<const trading::TradeNoticeServices>(production_trade_notice_services(rt));
    neighbours.send_trade_notification = [notice, clock = rt.clock](std::string trade_id,
                                                                    std::shared_ptr<database_pool::DatabasePool> pool) {
        // Bounded like the sell engine's own notice.
        return trading::bounded_trade_notice(
            trading::send_telegram_trade_notification(std::move(trade_id), std::move(pool), *notice),
            clock ? *clock : core::system_clock());
    };
    return neighbours;
}

void install_trade_layer(const runtime::Runtime& rt) {
    // The neighbours go in before the repricer, because a reprice asks for trade_neighbours() as
    // soon as it is called.
    trades::set_trade_neighbours(production_trade_neighbours(rt));
    plug_open_trade_repricer();
}
// The repricer is a plain function without state of its own, so it can be plugged in separately
// from the rest of the trade layer.
void plug_open_trade_repricer() { radar::set_open_trade_repricer(reprice); }

}  // namespace vexarin::app
