#include "app/pool_wiring.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/trade_wiring.hpp"
#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_cache_view_impl.hpp"
#include "cache/token_rebuild.hpp"
#include "radar/cached_tokens.hpp"
#include "strategy/buy_debug_snapshot.hpp"
#include "trades/realtime_stats.hpp"
#include "trades/write_follow_ups.hpp"

namespace vexarin::app {
namespace {

core::Task<void> drop_cached_token(std::string mint) {
    cache::remove_from_mem_cache(mint);
    co_return;
}

core::Task<core::Status> remove_cached_tokens(std::vector<std::string> mints, runtime::Runtime rt) {
    auto removed = co_await radar::remove_tokens_from_cache(std::move(mints), rt);
    if (!removed) co_return core::Status::failure(removed.error());
    co_return core::Status::success();
}

trades::FollowUpServices follow_up_services(const runtime::Runtime& rt) {
    trades::FollowUpServices s;
    s.executor = rt.executor;
    s.app_handle = rt.app_handle;
    s.clock = rt.clock;
    s.emit_realtime_database_stats = [rt](std::shared_ptr<shell::AppHandle> handle) {
        return trades::emit_realtime_database_stats(std::move(handle), rt.pool, rt.now_millis);
    };
    const trades::TradeEventEmitters emitters = production_trade_event_emitters(rt);
    s.emit_trades_update = emitters.emit_trades_update;
    s.emit_analytics_update = emitters.emit_analytics_update;
    s.get_or_calculate_token_mem = [rt](std::string mint) {
        return cache::get_or_calculate_token_mem(std::move(mint), rt);
    };
    s.initialize_mem_cache_from_db = [rt] { return cache::initialize_mem_cache_from_db(rt); };
    s.remove_from_mem_cache = [](std::string mint) { return drop_cached_token(std::move(mint)); };
    s.remove_tokens_from_cache = [rt](std::vector<std::string> mints) {
        return remove_cached_tokens(std::move(mints), rt);
    };
    return s;
}

}  // namespace

database_pool::PoolServices production_pool_services(const runtime::Runtime& rt) {
    database_pool::PoolServices services;
    services.executor = rt.executor;
    services.clock = rt.clock;
    // The runtime runs as long as the pool: committed groups are answered there in one go.
    services.answer_groups_on_executor = true;
    services.follow_ups = trades::make_write_follow_ups(follow_up_services(rt));
    // A spell of failing writes is shown on the page until writing works again.
    services.app_handle = rt.app_handle;
    services.open_options.token_cache = cache::make_token_cache_view();
    // Sell snapshots carry what the strategies saw of the token at the sale.
    services.open_options.debug_snapshot = strategy::create_debug_snapshot;
    return services;
}

}  // namespace vexarin::app
