#include "app/chain_wiring.hpp"

#include <utility>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "core/wall_clock.hpp"
#include "wallet/sol_price_stream.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {

wallet::RpcBalanceServices production_rpc_balance_services() {
    wallet::RpcBalanceServices s;
    s.load_settings = [] { return load_config_from_file(); };
    s.unix_millis = [] { return core::raw_now_millis(); };
    return s;
}

wallet::BalanceCommandServices production_balance_services(const runtime::Runtime& rt) {
    wallet::BalanceCommandServices s;
    s.rpc = production_rpc_balance_services();
    s.owned_pool = rt.owned_pool;
    s.keys = wallet::wallet_cache_keys();
    core::Clock* clock = rt.clock;
    s.price_feed = [clock] { return get_binance_ws_safe(*clock); };
    return s;
}

std::shared_ptr<wallet::BinanceWebSocket> open_sol_price_feed(const runtime::Runtime& rt, const AppConfig& config) {
    if (config.sol_usd_stream_url.empty()) return std::make_shared<wallet::BinanceWebSocket>();
    wallet::SolPriceStreamOptions options;
    options.url = config.sol_usd_stream_url;
    options.clock = rt.clock;
    return wallet::BinanceWebSocket::start(rt.executor, std::move(options));
}

core::Task<std::shared_ptr<wallet::BinanceWebSocket>> get_binance_ws_safe(core::Clock& clock) {
    SharedApp app = state::get_app_clone();
    if (!app) co_return nullptr;
    auto guard = co_await app->try_lock_for(PRICE_FEED_ACCESS_WAIT, clock);
    if (!guard) co_return nullptr;
    std::shared_ptr<wallet::BinanceWebSocket> feed = (*guard)->binance_ws;
    co_return feed;
}

}  // namespace vexarin::app
