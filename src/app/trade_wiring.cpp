#include "app/trade_wiring.hpp"

#include <memory>
#include <string>
#include <utility>

#include "database_pool/pool.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "trades/trade_neighbours.hpp"
#include "trades/trade_views.hpp"
#include "trades/trading_cache.hpp"

namespace vexarin::app {
namespace {

core::Task<core::Status> reprice(std::shared_ptr<database_pool::DatabasePool> pool, std::string mint, double price) {
    auto task = trades::update_cache_price(*pool, trades::trade_neighbours(), std::move(mint), price);
    co_return co_await std::move(task);
}

}  // namespace

void install_trade_layer(const runtime::Runtime& rt) {
    trades::TradeNeighbours neighbours;
    neighbours.executor = rt.executor;
    neighbours.app_handle = rt.app_handle;
    neighbours.db_pool = rt.pool;
    neighbours.now_millis = rt.now_millis;
    neighbours.trading_cache = trades::shared_trading_cache();
    trades::set_trade_neighbours(std::move(neighbours));
    plug_open_trade_repricer();
}

void plug_open_trade_repricer() { radar::set_open_trade_repricer(reprice); }

}  // namespace vexarin::app
