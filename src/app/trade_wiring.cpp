#include "app/trade_wiring.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/trade_notice_wiring.hpp"
#include "core/timeout.hpp"
#include "database_pool/pool.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "trades/trade_neighbours.hpp"
#include "trades/trade_views.hpp"
#include "trades/trading_cache.hpp"
#include "trading/sell_engine_services.hpp"
#include "trading/trade_notification.hpp"

namespace vexarin::app {
namespace {

core::Task<core::Status> reprice(std::shared_ptr<database_pool::DatabasePool> pool, std::string mint, double price) {
    auto task = trades::update_cache_price(*pool, trades::trade_neighbours(), std::move(mint), price);
    co_return co_await std::move(task);
}

// The notice of a trade closed by its last take-profit step, bounded like the
// sell engine's own.
core::Task<core::Status> bounded_trade_notice(std::shared_ptr<const trading::TradeNoticeServices> notice,
                                              core::Clock* clock, std::string trade_id,
                                              std::shared_ptr<database_pool::DatabasePool> pool) {
    auto sent = co_await core::with_timeout(
        trading::send_telegram_trade_notification(std::move(trade_id), std::move(pool), *notice),
        trading::TRADE_NOTICE_LIMIT, clock ? *clock : core::system_clock());
    if (!sent) co_return core::Error{"no answer within " + std::to_string(trading::TRADE_NOTICE_LIMIT.count()) + " s"};
    co_return std::move(*sent);
}

}  // namespace

void install_trade_layer(const runtime::Runtime& rt) {
    trades::TradeNeighbours neighbours;
    neighbours.executor = rt.executor;
    neighbours.app_handle = rt.app_handle;
    neighbours.db_pool = rt.pool;
    neighbours.now_millis = rt.now_millis;
    neighbours.trading_cache = trades::shared_trading_cache();
    auto notice = std::make_shared<const trading::TradeNoticeServices>(production_trade_notice_services(rt));
    neighbours.send_trade_notification = [notice, clock = rt.clock](std::string trade_id,
                                                                    std::shared_ptr<database_pool::DatabasePool> pool) {
        return bounded_trade_notice(notice, clock, std::move(trade_id), std::move(pool));
    };
    trades::set_trade_neighbours(std::move(neighbours));
    plug_open_trade_repricer();
}

void plug_open_trade_repricer() { radar::set_open_trade_repricer(reprice); }

}  // namespace vexarin::app
