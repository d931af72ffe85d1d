#include "app/trading_wiring.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/background_tasks.hpp"
#include "app/balance_wiring.hpp"
#include "app/buy_execution_wiring.hpp"
#include "app/sell_engine_wiring.hpp"
#include "app/swap_wiring.hpp"
#include "balances/trade_hooks.hpp"
#include "core/asio.hpp"
#include "core/deadlock_guard.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "manual/settings_commands.hpp"
#include "trading/buy_execution.hpp"
#include "trading/swap_recovery.hpp"
#include "trades/trade_neighbours.hpp"
#include "solana/keys.hpp"
#include "swap/finality_wait.hpp"
#include "swap/swap_intents.hpp"
#include "swap/token_accounts.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {
namespace {

constexpr std::chrono::seconds kEngineConfigWait{1};
// How long a recovered sale is waited for before its emptied account is closed.
constexpr std::chrono::seconds kSaleFinalityLimit{60};
// How often a recovered sale's account close looks for the unlock.
constexpr std::chrono::seconds kUnlockPoll{5};

const core::Logger LOG{"vexarin::app::trading_wiring"};

// The buy engine's own configuration, for a buy whose configuration cache
// fails; nothing when it stays locked for a second.
std::function<core::Task<std::optional<model::TradingConfiguration>>()> engine_config_copy(trading::SharedConfig config,
                                                                                           core::Clock& clock) {
    return [config = std::move(config), &clock]() -> core::Task<std::optional<model::TradingConfiguration>> {
        if (!config) co_return std::nullopt;
        auto guard = co_await config->try_lock_for(kEngineConfigWait, clock);
        if (!guard) {
            core::log_deadlock_prevented("Config fallback lock timeout in execute_buy");
            co_return std::nullopt;
        }
        co_return **guard;
    };
}

// The emptied token account of a recovered sale closed once the sale is
// final, with the unlocked wallet's key.
core::Task<core::Result<std::string>> close_after_sale(std::shared_ptr<const swap::ChainRpcServices> chain,
                                                        std::string owner, std::string mint,
                                                        std::string sale_signature) {
    std::optional<solana::SecretBytes> private_key = wallet::wallet_cache_keys()->private_key();
    if (!private_key) co_return core::Error{"the wallet is locked"};
    auto waiting = swap::wait_for_transaction_finalized(std::move(sale_signature), kSaleFinalityLimit, *chain);
    const core::Status final = co_await std::move(waiting);
    if (!final) co_return final.take_error();
    auto keypair = solana::Keypair::from_key_text(private_key->text());
    private_key.reset();
    if (!keypair) co_return core::Error{"Invalid wallet key: " + keypair.error()};
    auto closing = swap::close_token_account(std::move(owner), std::move(mint), std::move(*keypair), *chain);
    co_return co_await std::move(closing);
}

// The same once the wallet is unlocked (start-up usually comes before the
// unlock); what became of it is handed to `done` either way.
core::Task<void> close_once_unlocked(runtime::Runtime rt, std::shared_ptr<const swap::ChainRpcServices> chain,
                                     std::string owner, std::string mint, std::string sale_signature,
                                     trading::AccountCloseDone done) {
    const auto give_up = rt.clock->now() + RECOVERED_CLOSE_UNLOCK_WAIT;
    while (!wallet::wallet_cache_keys()->private_key()) {
        if (rt.clock->now() >= give_up) {
            auto telling = done(core::Error{"the wallet stayed locked"});
            co_await std::move(telling);
            co_return;
        }
        auto pause = rt.clock->sleep_for(kUnlockPoll);
        co_await std::move(pause);
    }
    auto closing = close_after_sale(std::move(chain), std::move(owner), std::move(mint), std::move(sale_signature));
    core::Result<std::string> closed = co_await std::move(closing);
    auto telling = done(std::move(closed));
    co_await std::move(telling);
}

}  // namespace

trading::SwapRecoveryServices production_swap_recovery_services(const runtime::Runtime& rt) {
    trading::SwapRecoveryServices services;
    services.pool = rt.current_pool();
    services.chain = production_chain_rpc_services(rt);
    // The stored address is in the cache from the start, locked or not.
    services.wallet = [] { return wallet::get_cached_public_key(); };
    services.now_ms = rt.now_millis;
    services.neighbours = trades::trade_neighbours();
    // A swap of this run is recorded by the buy or sale that sent it.
    services.opened_this_run = swap::opened_by_this_run;
    // Finished as the swaps answered at once are: the chain balance stored as
    // the real swaps store it, a full sale's close finished with the sell
    // engines' services, a buy nobody waits for followed by the buy execution.
    services.balance_refresh = production_real_trade_services(rt).refresh;
    services.sales = production_sell_engine_services(rt);
    services.follow_buy = [rt](std::string trade_id) -> core::Task<void> {
        const trading::BuyExecutionServices buy = production_buy_execution_services(rt);
        auto following = trading::follow_stored_buy(buy, trade_id);
        const core::Status followed = co_await std::move(following);
        if (!followed) LOG.error("❌ [SWAP-RECOVERY] Trade {} stored from the chain, but: {}", trade_id, followed.error());
    };
    auto chain = std::make_shared<const swap::ChainRpcServices>(services.chain);
    services.close_emptied_account = [rt, chain](std::string owner, std::string mint, std::string sale_signature,
                                                 trading::AccountCloseDone done) -> core::Task<void> {
        const bool unlocked = wallet::wallet_cache_keys()->private_key().has_value();
        if (!unlocked) {
            LOG.info("🔒 [SWAP-RECOVERY] The emptied token account of {} is closed once the wallet is unlocked",
                     core::log_text(mint));
        }
        // One procedure, unlocked now or later: the close's fee is booked by
        // `done` whenever the close happens.
        auto closing =
            close_once_unlocked(rt, chain, std::move(owner), std::move(mint), std::move(sale_signature), std::move(done));
        if (unlocked) {
            co_await std::move(closing);
        } else {
            asio::co_spawn(rt.executor, std::move(closing), asio::detached);
        }
    };
    return services;
}

swap::IntentPoll production_swap_intent_poll(const runtime::Runtime& rt) {
    return [rt](std::int64_t intent_id) {
        asio::co_spawn(rt.executor, trading::poll_swap_intent(production_swap_recovery_services(rt), intent_id),
                       asio::detached);
    };
}

trading::TradingPlugs production_trading_plugs(const runtime::Runtime& rt) {
    trading::TradingPlugs plugs;
    plugs.available_sol = [hooks = production_trade_hook_services(rt)] { return balances::get_available_balance(hooks); };
    plugs.execute_buy = [rt](trading::BuyOrder order, const trading::EngineParts& parts) -> core::Task<core::Status> {
        // Made for each buy: a changed swap address applies to the next one.
        const trading::BuyExecutionServices services =
            production_buy_execution_services(rt, engine_config_copy(parts.config, *rt.clock));
        auto bought = co_await trading::execute_buy(services, std::move(order));
        if (!bought) co_return bought.take_error();
        co_return core::Status::success();
    };
    plugs.spawn_sell_engine = production_sell_engine_spawner(rt);
    plugs.subscribe_to_token = [](const std::string& mint) -> core::Result<std::string> {
        return manual::subscribe_to_token(mint);
    };
    // What the start holds, handed from the hold to the poll.
    struct Held {
        std::mutex mutex;
        std::vector<trading::HeldSwap> swaps;
    };
    auto held = std::make_shared<Held>();
    plugs.hold_open_swaps = [rt, held]() -> core::Task<void> {
        const trading::SwapRecoveryServices services = production_swap_recovery_services(rt);
        auto holding = trading::hold_open_swaps(services);
        std::vector<trading::HeldSwap> swaps = co_await std::move(holding);
        const std::lock_guard lock(held->mutex);
        for (trading::HeldSwap& swap : swaps) held->swaps.push_back(std::move(swap));
    };
    plugs.poll_open_swaps = [rt, held] {
        std::vector<trading::HeldSwap> swaps;
        {
            const std::lock_guard lock(held->mutex);
            swaps = std::exchange(held->swaps, {});
        }
        if (swaps.empty()) return;
        trading::poll_held_swaps(production_swap_recovery_services(rt), rt.executor, std::move(swaps));
    };
    return plugs;
}

void install_trading(const runtime::Runtime& rt) {
    set_trading_system_start([rt](std::shared_ptr<shell::AppHandle> app) -> core::Task<void> {
        trading::TradingPlugs plugs = production_trading_plugs(rt);
        install_sell_engine_starter(rt, plugs.spawn_sell_engine);
        co_await trading::bring_up_trading_system(rt, std::move(app), std::move(plugs));
    });
}

}  // namespace vexarin::app
