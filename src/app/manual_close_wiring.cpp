#include "app/manual_close_wiring.hpp"
#include "manual/trade_fee_estimate.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/sell_engine_wiring.hpp"
#include "app/state.hpp"
#include "app/trade_wiring.hpp"
#include "balances/trade_view_events.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "manual/manual_close_commands.hpp"
#include "trading/trading_system.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::manual_close"};

constexpr std::chrono::milliseconds kTradingSystemWait{200};

std::string lamports_of(double sol) { return std::to_string(manual::sol_to_lamports_saturating(sol)); }

}  // namespace

manual::ManualCloseServices production_manual_close_services(const runtime::Runtime& rt) {
    manual::ManualCloseServices s;
    s.runtime = rt;
    s.cached_price = [](const std::string& mint) -> std::optional<double> {
        auto token = cache::get_cached_token_mem(mint);
        if (!token) return std::nullopt;
        return token->current_price;
    };
    s.stored_price = [rt](std::string mint) -> core::Task<core::Result<std::optional<double>>> {
        runtime::PoolPtr pool = rt.current_pool();
        if (!pool) co_return core::Error{"Database pool not available"};
        auto reading = pool->request(database_pool::GetLiveTokenDataByMint{std::move(mint), std::nullopt});
        auto read = co_await std::move(reading);
        if (!read) co_return read.take_error();
        if (!*read) co_return std::optional<double>{};
        co_return std::optional<double>{(*read)->current_price};
    };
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
    s.balance_service = [] { return state::get_balance_service_clone(); };
    s.sell_fee_estimate = [estimate = engines->estimate_sell_fees](double sol_value) -> core::Result<core::Json> {
        if (!estimate) return core::Error{"Fee estimate not available"};
        // The value as so many tokens at 1 SOL: the estimate's gross is the sale's value.
        const fees::TradeFeesBreakdown fees = estimate({.mint = "", .tokens = sol_value, .current_price = 1.0});
        return core::Json{{"exchange_fee_lamports", lamports_of(fees.vexarin_platform_fee_sol)},
                          {"network_fee_lamports", lamports_of(fees.priority_fee_sol + fees.network_fee_sol)},
                          {"slippage_lamports", lamports_of(fees.slippage_impact_sol)},
                          {"total_fee_lamports", lamports_of(fees.total_fees_sol)},
                          {"total_fee_sol", fees.total_fees_sol}};
    };
    return s;
}

void register_manual_close_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    manual::register_close_commands(router, production_manual_close_services(rt));
}

}  // namespace vexarin::app
