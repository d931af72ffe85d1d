#include "app/manual_close_wiring.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/sell_engine_wiring.hpp"
#include "app/state.hpp"
#include "app/trade_notice_wiring.hpp"
#include "app/trade_wiring.hpp"
#include "balances/trade_view_events.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "manual/manual_close_commands.hpp"
#include "trading/sell_execution.hpp"
#include "trading/sell_engine_services.hpp"
#include "trading/trade_notification.hpp"
#include "trading/trading_system.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::manual_close"};

constexpr std::chrono::milliseconds kTradingSystemWait{200};

}  // namespace

manual::AgentPriceSources production_agent_price_sources(const runtime::Runtime& rt) {
    manual::AgentPriceSources p;
    p.cached_price = [](const std::string& mint) -> std::optional<double> {
        auto token = cache::get_cached_token_mem(mint);
        if (!token) return std::nullopt;
        return token->current_price;
    };
    p.stored_price = [rt](std::string mint) -> core::Task<core::Result<std::optional<double>>> {
        runtime::PoolPtr pool = rt.current_pool();
        if (!pool) co_return core::Error{"Database pool not available"};
        auto reading = pool->request(database_pool::GetRecentTransactionsByMint{std::move(mint), 1, true});
        auto read = co_await std::move(reading);
        if (!read) co_return read.take_error();
        if (read->empty()) co_return std::optional<double>{};
        co_return std::optional<double>{read->front().price};
    };
    return p;
}

manual::ManualCloseServices production_manual_close_services(const runtime::Runtime& rt) {
    manual::ManualCloseServices s;
    s.runtime = rt;
    manual::AgentPriceSources prices = production_agent_price_sources(rt);
    s.cached_price = std::move(prices.cached_price);
    s.stored_price = std::move(prices.stored_price);
    trading::SellEngineServicesPtr engines = production_sell_engine_services(rt);
    s.real = engines->real;
    s.neighbours = production_trade_neighbours(rt);
    s.stop_sell_engine = [rt](std::string trade_id) -> core::Task<void> {
        trading::TradingSystemCell cell = trading::installed_trading_system();
        if (!cell) co_return;
        std::optional<trading::TradingSystem::Leaving> leaving;
        {
            auto guard = co_await cell->try_lock_for(kTradingSystemWait, *rt.clock);
            if (!guard) {
                // The periodic sweep stops the engine of a closed trade later.
                LOG.warn("🚨 DEADLOCK PREVENTED: sell engine of trade {} left to the cleanup", trade_id);
                co_return;
            }
            for (auto& [id, handle] : (*guard)->running_sell_engines()) {
                if (id == trade_id) leaving = (*guard)->take_sell_engine(id, handle);
            }
        }
        // Dropping the engine's stop sender tells it to end.
        if (leaving) LOG.info("🛑 Sell engine of trade {} stopped after its manual close", trade_id);
    };
    s.realtime_balance = [] { return state::get_realtime_balance_clone(); };
    s.events_with_balance = [views = production_trade_view_event_services(rt)](
                                std::shared_ptr<balances::RealtimeBalanceManager> manager) {
        return balances::trade_view_emitters_with_balance(views, std::move(manager));
    };
    s.notice_with_balance = [rt](std::shared_ptr<balances::RealtimeBalanceManager> manager) {
        auto notice = std::make_shared<const trading::TradeNoticeServices>(
            trade_notice_services_with_balance(rt, std::move(manager)));
        return [notice, clock = rt.clock](std::string trade_id, std::shared_ptr<database_pool::DatabasePool> pool) {
            // Bounded like every other close's notice.
            return trading::bounded_trade_notice(
                trading::send_telegram_trade_notification(std::move(trade_id), std::move(pool), *notice),
                clock ? *clock : core::system_clock());
        };
    };
    s.balance_service = [] { return state::get_balance_service_clone(); };
    s.price_simulated_sale = [engines](trading::SellFeeRequest request) {
        return trading::price_simulated_sale(*engines, std::move(request));
    };
    return s;
}

void register_manual_close_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    manual::register_close_commands(router, production_manual_close_services(rt));
}

}  // namespace vexarin::app
