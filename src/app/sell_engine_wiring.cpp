#include "app/sell_engine_wiring.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app/balance_wiring.hpp"
#include "app/settings.hpp"
#include "app/swap_wiring.hpp"
#include "app/trade_notice_wiring.hpp"
#include "app/trading_wiring.hpp"
#include "balances/trade_hooks.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "fees/fees_calculator.hpp"
#include "fees/trade_fees.hpp"
#include "solana/keys.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/finality_wait.hpp"
#include "swap/real_sell.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/token_accounts.hpp"
#include "swap/token_balance.hpp"
#include "swap/transaction_fee.hpp"
#include "trading/sell_engine.hpp"
#include "trading/sell_engine_starter.hpp"
#include "trading/trade_notification.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {
namespace {

// The fixed fees the simulated sale's calculator starts from; the slippage
// is the sale's own.
constexpr double kSimulatedSalePriorityFeeSol = 0.00005;
constexpr double kSimulatedSaleNetworkFeeSol = 0.000005;

constexpr std::chrono::milliseconds kTradingSystemWait{200};

fees::FeesCalculator sale_fee_calculator(double slippage_percentage) {
    fees::TradingFees settings;
    settings.priority_fee_sol = kSimulatedSalePriorityFeeSol;
    settings.network_fee_sol = kSimulatedSaleNetworkFeeSol;
    settings.slippage_percentage = slippage_percentage;
    return fees::FeesCalculator(fees::DynamicFeeCalculator{}, settings);
}

swap::ChainRpcServices chain_services(const runtime::Runtime& rt) {
    swap::ChainRpcServices s;
    s.http = swap::make_chain_rpc_http();
    s.load_settings = [] { return load_config_from_file(); };
    if (rt.clock) s.clock = rt.clock;
    s.print = [](std::string_view line) { core::console("{}", line); };
    return s;
}

trading::RealSaleServices real_sale_services(const runtime::Runtime& rt) {
    trading::RealSaleServices s;
    s.trading_config = strategy::config_cache_access(rt);
    s.keys = wallet::wallet_cache_keys();
    auto trade_services = std::make_shared<const swap::RealTradeServices>(production_real_trade_services(rt));
    s.sell = [trade_services](swap::RealSellRequest request) {
        return swap::execute_real_sell_trade(*trade_services, std::move(request));
    };
    auto chain = std::make_shared<const swap::ChainRpcServices>(chain_services(rt));
    s.token_balance = [chain](std::string owner, std::string mint) {
        return swap::read_token_balance(std::move(owner), std::move(mint), *chain);
    };
    s.wait_finalized = [chain](std::string signature, std::chrono::seconds limit) {
        return swap::wait_for_transaction_finalized(std::move(signature), limit, *chain);
    };
    s.close_token_account = [chain](std::string owner, std::string mint,
                                    solana::SecretBytes private_key) -> core::Task<core::Result<std::string>> {
        auto keypair = solana::Keypair::from_key_text(private_key.text());
        private_key.reset();
        if (!keypair) co_return core::Error{"Invalid wallet key: " + keypair.error()};
        auto closing = swap::close_token_account(std::move(owner), std::move(mint), std::move(*keypair), *chain);
        co_return co_await std::move(closing);
    };
    s.transaction_fee = [chain](std::string signature) {
        return swap::read_transaction_fee(std::move(signature), *chain);
    };
    s.lookup_decimals = trade_services->lookup_decimals;
    // Asked for a short while: a sale whose transaction is not served yet is
    // booked by the chain's poll, and holds the trade's other exits no longer.
    s.chain_swap = [chain](std::string signature, std::string owner, std::string mint) {
        return swap::fetch_chain_swap(*chain, std::move(signature), std::move(owner), std::move(mint),
                                      swap::SALE_TRANSACTION_WAIT);
    };
    // The sale's intent, resolved from the chain on a task of its own.
    s.resolve_from_chain = production_swap_intent_poll(rt);
    s.refresh_balance = [rt, trade_services](std::string public_key,
                                             swap::SnapshotAfterRefresh snapshot) -> core::Task<core::Status> {
        runtime::PoolPtr pool = rt.current_pool();
        if (!pool) co_return core::Error{"Database pool not available"};
        auto refreshing =
            swap::update_balance_after_real_trade(*pool, std::move(public_key), trade_services->refresh, snapshot);
        co_return co_await std::move(refreshing);
    };
    return s;
}

class RegistryStarter final : public trading::SellEngineStarter {
public:
    RegistryStarter(runtime::Runtime rt, trading::SellEngineSpawner spawn) : rt_(std::move(rt)), spawn_(std::move(spawn)) {}

    core::Task<core::Status> start_for_trade(std::string trade_id) override {
        trading::TradingSystemCell cell = trading::installed_trading_system();
        if (!cell) co_return core::Error{"Trading system not initialized"};
        std::optional<trading::EngineParts> parts;
        {
            auto guard = co_await cell->try_lock_for(kTradingSystemWait, *rt_.clock);
            if (!guard) co_return core::Error{"Trading system lock timeout"};
            parts = (*guard)->parts();
        }
        auto spawned = co_await spawn_(*parts, trade_id);
        if (!spawned) co_return spawned.take_error();
        co_return co_await trading::register_sell_engine(std::move(trade_id), std::move(*spawned));
    }

private:
    runtime::Runtime rt_;
    trading::SellEngineSpawner spawn_;
};

}  // namespace

trading::SellEngineServicesPtr production_sell_engine_services(const runtime::Runtime& rt) {
    auto s = std::make_shared<trading::SellEngineServices>();
    s->runtime = rt;
    s->neighbours = trades::trade_neighbours();
    s->trading_config = strategy::config_cache_access(rt);
    s->cached_token = [](const std::string& mint) { return cache::get_cached_token_mem(mint); };
    s->simulate_sell_fees = [](trading::SellFeeRequest request) -> core::Task<core::Result<fees::PricedSwapFees>> {
        const fees::FeesCalculator calculator = sale_fee_calculator(request.slippage_percentage);
        auto priced = calculator.calculate_sell_fees_with_helius_simulation(
            request.mint, request.tokens, request.slippage_percentage, request.current_price);
        co_return co_await std::move(priced);
    };
    s->estimate_sell_fees = [](const trading::SellFeeRequest& request) {
        return sale_fee_calculator(request.slippage_percentage)
            .sell_estimate(request.tokens, request.current_price, request.slippage_percentage);
    };
    balances::TradeHookServices hooks = production_trade_hook_services(rt);
    s->trade_closed = [hooks](std::string trade_id, double realized_pnl_sol, double amount_sol) {
        return balances::on_trade_closed(hooks, std::move(trade_id), realized_pnl_sol, amount_sol);
    };
    s->real = real_sale_services(rt);
    s->send_trade_notification = [rt, notice = production_trade_notice_services(rt)](std::string trade_id) {
        return trading::send_telegram_trade_notification(std::move(trade_id), rt.current_pool(), notice);
    };
    return s;
}

trading::SellEngineSpawner production_sell_engine_spawner(const runtime::Runtime& rt) {
    return [services = production_sell_engine_services(rt)](
               const trading::EngineParts& parts, std::string trade_id) -> core::Task<core::Result<trading::SpawnedSellEngine>> {
        auto spawning = trading::spawn_for_trade(parts.app, std::move(trade_id), parts.pool, parts.bus, parts.manager,
                                                 services);
        co_return co_await std::move(spawning);
    };
}

void install_sell_engine_starter(const runtime::Runtime& rt, trading::SellEngineSpawner spawn) {
    trading::set_sell_engine_starter(std::make_shared<RegistryStarter>(rt, std::move(spawn)));
}

}  // namespace vexarin::app
