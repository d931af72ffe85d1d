#include "app/balance_wiring.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "app/chain_wiring.hpp"
#include "app/state.hpp"
#include "balances/balance_service.hpp"
#include "balances/unified_stats.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "events/balance_events.hpp"
#include "events/realtime_balance_events.hpp"
#include "model/trade_state.hpp"
#include "shell/app_handle.hpp"
#include "wallet/rpc_balance.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app"};

void emit_ignoring_failure(const std::shared_ptr<shell::AppHandle>& handle, const events::Event& event) {
    if (!handle) return;
    try {
        events::emit(*handle, event);
    } catch (const std::exception&) {
        // the page reads its balance again when it asks
    }
}

class ManagerAccess final : public manual::RealtimeBalanceAccess {
public:
    explicit ManagerAccess(std::shared_ptr<balances::RealtimeBalanceManager> manager) : manager_(std::move(manager)) {}

    core::Task<core::Result<model::RealtimeBalanceSnapshot>> update_balance_manually() override {
        auto task = manager_->update_balance(balances::ManualUpdate{});
        co_return co_await std::move(task);
    }
    core::Task<core::Result<model::RealtimeBalanceSnapshot>> get_snapshot() override {
        auto task = manager_->get_snapshot();
        co_return co_await std::move(task);
    }

private:
    std::shared_ptr<balances::RealtimeBalanceManager> manager_;
};

}  // namespace

namespace {

// The ledger's fee total and locked amount of the one wallet every trade books
// under, taken from whichever ledger service the registry holds at the time
// (the start-up probe may replace it).
class RegisteredLedgerFigures final : public balances::LedgerFigures {
public:
    core::Task<core::Result<balances::LedgerAmounts>> amounts() override {
        auto service = state::get_balance_service_clone();
        if (!service) co_return core::Error{"Balance service unavailable"};
        const std::string wallet(balances::LEDGER_WALLET_ID);
        auto stats_task = service->get_stats(wallet);
        auto stats = co_await std::move(stats_task);
        if (!stats) co_return stats.take_error();
        auto balance_task = service->get_balance(wallet);
        auto balance = co_await std::move(balance_task);
        if (!balance) co_return balance.take_error();
        co_return balances::LedgerAmounts{balances::lamports_from_text(stats->total_fees_lamports),
                                          balances::lamports_from_text(balance->locked_lamports)};
    }
};

}  // namespace

std::shared_ptr<balances::LedgerFigures> ledger_figures_of(const VexarinApp&) {
    return std::make_shared<RegisteredLedgerFigures>();
}

RealBalanceInitServices production_real_balance_init_services(const runtime::Runtime& rt) {
    RealBalanceInitServices s;
    s.keys = wallet::wallet_cache_keys();
    s.read_balance = wallet::json_balance_reader(production_rpc_balance_services());
    s.now_millis = rt.now_millis;
    return s;
}

core::Task<void> auto_initialize_real_balance_if_needed(std::shared_ptr<database_pool::DatabasePool> pool,
                                                        std::shared_ptr<shell::AppHandle> handle,
                                                        std::shared_ptr<balances::RealtimeBalanceManager> manager,
                                                        RealBalanceInitServices services) {
    LOG.info("🔍 [AUTO-INIT-BALANCE] Checking if REAL mode balance needs initialization...");
    if (!pool) {
        LOG.info("📊 [AUTO-INIT-BALANCE] No config found or error - skipping");
        co_return;
    }
    auto config_task = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(config_task);
    if (!config || !*config) {
        LOG.info("📊 [AUTO-INIT-BALANCE] No config found or error - skipping");
        co_return;
    }
    const std::string& mode = (*config)->trading_mode;
    if (!model::names_mode(mode, model::TradeMode::real)) {
        LOG.info("📊 [AUTO-INIT-BALANCE] Mode is '{}' - skipping (only updates REAL mode)", mode);
        co_return;
    }
    LOG.info("💰 [AUTO-INIT-BALANCE] In REAL mode - checking balance status...");
    auto stored_task = database_pool::get_initial_balance(*pool);
    auto stored = co_await std::move(stored_task);
    if (!stored) {
        LOG.warn("⚠️ [AUTO-INIT-BALANCE] Error checking balance: {} - will try to fetch", stored.error());
    } else if (*stored && **stored > 0.0) {
        LOG.info("📊 [AUTO-INIT-BALANCE] Current stored balance: {} SOL", core::format_fixed(**stored, 4));
    } else {
        LOG.info("💰 [AUTO-INIT-BALANCE] Balance not set (0 or empty) - will fetch from RPC");
    }

    std::optional<std::string> key = services.keys->cached_public_key();
    if (!key) {
        LOG.info("🔐 [AUTO-INIT-BALANCE] Public key not in cache - wallet needs unlock");
        LOG.info("   Balance will be updated automatically after wallet unlock");
        co_return;
    }
    LOG.info("✅ [AUTO-INIT-BALANCE] Public key found in cache: {}", core::key_preview(*key));
    LOG.info("🌐 [AUTO-INIT-BALANCE] Fetching current balance from RPC...");
    if (!services.read_balance) co_return;
    auto read_task = services.read_balance(*key);
    auto chain = co_await std::move(read_task);
    if (!chain) {
        LOG.error("❌ [AUTO-INIT-BALANCE] Failed to fetch RPC balance: {}", chain.error());
        LOG.error("   Balance will be initialized after wallet unlock");
        co_return;
    }
    const auto it = chain->is_object() ? chain->find("sol_balance") : chain->end();
    if (it == chain->end() || !it->is_number()) {
        LOG.warn("⚠️ [AUTO-INIT-BALANCE] RPC response missing sol_balance field");
        co_return;
    }
    const double balance = it->get<double>();
    LOG.info("📊 [AUTO-INIT-BALANCE] RPC balance fetched: {} SOL", core::format_fixed(balance, 4));
    auto store_task = database_pool::store_initial_balance(*pool, balance);
    auto stored_now = co_await std::move(store_task);
    if (!stored_now) {
        LOG.error("❌ [AUTO-INIT-BALANCE] Failed to store initial balance: {}", stored_now.error());
        co_return;
    }
    LOG.info("✅ [AUTO-INIT-BALANCE] REAL balance updated from RPC: {} SOL", core::format_fixed(balance, 4));

    if (!manager) {
        const std::int64_t now = services.now_millis ? services.now_millis() : core::now_millis();
        emit_ignoring_failure(handle,
                              events::balance_initialized_from_chain(balance, events::kBalanceSourceAtStartup, now));
        co_return;
    }
    LOG.info("🔄 [AUTO-INIT-BALANCE] Forcing balance snapshot recalculation with new initial_balance_real");
    auto update_task = manager->update_balance(balances::ManualUpdate{});
    (void)co_await std::move(update_task);
    auto snapshot_task = manager->get_snapshot();
    auto snapshot = co_await std::move(snapshot_task);
    if (!snapshot) co_return;
    LOG.info("📊 [AUTO-INIT-BALANCE] Fresh snapshot: total={} SOL, available={} SOL",
             core::format_fixed(snapshot->total_sol, 4), core::format_fixed(snapshot->available_sol, 4));
    emit_ignoring_failure(handle, events::balance_initialized_from_snapshot(*snapshot));
}

core::Task<void> start_realtime_balance(VexarinApp& app, std::shared_ptr<shell::AppHandle> handle,
                                        const runtime::Runtime& rt, RealBalanceInitServices services) {
    if (!app.balance_service) {
        LOG.warn("⚠️ [BALANCE] Cannot initialize Realtime Balance Manager: no balance service available");
        co_return;
    }
    LOG.info("💰 [STARTUP] Initializing Realtime Balance Manager...");
    balances::RealtimeBalanceOptions options;
    options.clock = rt.clock;
    auto manager = balances::RealtimeBalanceManager::start(
        rt.executor, balances::pool_balance_sources(app.db_pool, ledger_figures_of(app), rt.now_millis), options);
    if (auto handed = manager->set_app_handle(handle); !handed) {
        LOG.warn("Failed to set app handle for balance manager: {}", handed.error());
    }
    state::set_realtime_balance(manager);

    // Before the chain balance is read again: the one stored follows the
    // trades the books hold.
    if (app.db_pool) {
        auto keeping = balances::keep_real_starting_balance_at_start(*app.db_pool);
        co_await std::move(keeping);
    }
    auto refresh = auto_initialize_real_balance_if_needed(app.db_pool, handle, manager, services);
    co_await std::move(refresh);

    auto update_task = manager->update_balance(balances::ManualUpdate{});
    auto updated = co_await std::move(update_task);
    if (!updated) {
        LOG.warn("Failed to trigger initial balance update: {}", updated.error());
    } else {
        LOG.info("✅ [BALANCE] Realtime Balance Manager initialized successfully");
    }
}

std::shared_ptr<manual::RealtimeBalanceAccess> registered_balance_access() {
    auto manager = state::get_realtime_balance_clone();
    if (!manager) return nullptr;
    return std::make_shared<ManagerAccess>(std::move(manager));
}

balances::BalanceCommandServices production_balance_command_services(const runtime::Runtime& rt) {
    balances::BalanceCommandServices s;
    s.pool = rt.owned_pool;
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.keys = wallet::wallet_cache_keys();
    s.read_balance = wallet::json_balance_reader(production_rpc_balance_services());
    s.now_millis = rt.now_millis;
    return s;
}

balances::TradeHookServices production_trade_hook_services(const runtime::Runtime& rt) {
    balances::TradeHookServices s;
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.trading_mode = [rt]() -> core::Task<std::string> {
        auto pool = rt.current_pool();
        if (!pool) co_return std::string("simulation");
        auto reading = database_pool::get_current_trading_mode(*pool);
        auto mode = co_await std::move(reading);
        co_return mode ? *mode : std::string("simulation");
    };
    return s;
}

}  // namespace vexarin::app
