#include "app/balance_startup.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "app/app_object.hpp"
#include "balances/ledger_jobs.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

const core::Logger LOG{"vexarin::app"};

constexpr auto kFirstRetryWait = 100ms;

core::Task<core::Result<std::shared_ptr<balances::BalanceService>>> create_once(
    const std::shared_ptr<database_pool::DatabasePool>& pool, const AppServices& services) {
    auto deps = balance_service_deps(pool, services.rt);
    if (services.create_balance_service) {
        auto creating = services.create_balance_service(std::move(deps));
        co_return co_await std::move(creating);
    }
    auto creating = balances::BalanceService::create(std::move(deps));
    co_return co_await std::move(creating);
}

}  // namespace

balances::BalanceServiceDeps balance_service_deps(std::shared_ptr<database_pool::DatabasePool> pool,
                                                  const runtime::Runtime& rt) {
    balances::BalanceServiceDeps deps;
    deps.pool = std::move(pool);
    deps.executor = rt.executor;
    deps.clock = rt.clock;
    deps.now_millis = rt.now_millis;
    deps.app_handle = rt.app_handle;
    return deps;
}

core::Task<std::shared_ptr<balances::BalanceService>> initialize_balance_service_robust(
    std::shared_ptr<database_pool::DatabasePool> pool, const AppServices& services) {
    auto wait = std::chrono::duration_cast<core::Clock::duration>(kFirstRetryWait);
    for (int attempt = 1; attempt <= BALANCE_SERVICE_ATTEMPTS; ++attempt) {
        auto creating = create_once(pool, services);
        auto created = co_await std::move(creating);
        if (created) co_return std::move(*created);
        LOG.warn("⚠️ Balance service init attempt {} failed: {}", attempt, created.error());
        if (attempt <= 2) {
            auto repairing = force_create_balance_schema(pool);
            co_await std::move(repairing);
        }
        if (attempt < BALANCE_SERVICE_ATTEMPTS) {
            co_await services.rt.clock->sleep_for(wait);
            wait *= 2;
        }
    }
    LOG.error("🚨 CRITICAL: Balance service failed to initialize after {} attempts!", BALANCE_SERVICE_ATTEMPTS);
    LOG.error("🚨 This should NEVER happen - creating emergency fallback...");
    auto emergency = create_emergency_balance_service(std::move(pool), services);
    co_return co_await std::move(emergency);
}

core::Task<void> force_create_balance_schema(std::shared_ptr<database_pool::DatabasePool> pool) {
    if (!pool) {
        LOG.warn("Table creation warning: {}", database_pool::POOL_DISCONNECTED);
        co_return;
    }
    auto repairing = pool->request(balances::jobs::CreateLedgerSchema{});
    auto repaired = co_await std::move(repairing);
    if (!repaired) LOG.warn("Table creation warning: {}", repaired.error());
}

core::Task<std::shared_ptr<balances::BalanceService>> create_emergency_balance_service(
    std::shared_ptr<database_pool::DatabasePool> pool, const AppServices& services) {
    LOG.warn("🚨 Creating EMERGENCY balance service fallback...");
    if (pool) {
        balances::jobs::CreateWalletIfMissing job{std::string(balances::LEDGER_WALLET_ID), services.rt.now_millis()};
        auto writing = pool->request(std::move(job));
        auto written = co_await std::move(writing);
        if (!written) LOG.error("🚨 Emergency wallet creation failed: {}", written.error());
    }
    auto creating = create_once(pool, services);
    auto created = co_await std::move(creating);
    if (!created) {
        LOG.error("🚨 FATAL: Even emergency balance service failed: {}", created.error());
        co_return nullptr;
    }
    co_return std::move(*created);
}

core::Task<core::Status> verify_balance_service_health(balances::BalanceService& service) {
    auto reading = service.get_balance(std::string(balances::HEALTH_CHECK_WALLET_ID));
    auto balance = co_await std::move(reading);
    if (!balance) {
        LOG.error("❌ Health check: get_balance failed: {}", balance.error());
        co_return core::make_error("Balance service get_balance failed: " + balance.error());
    }
    LOG.info("✅ Health check: get_balance works");
    auto summing = service.get_stats(std::string(balances::HEALTH_CHECK_WALLET_ID));
    auto stats = co_await std::move(summing);
    if (!stats) {
        LOG.error("❌ Health check: get_stats failed: {}", stats.error());
        co_return core::make_error("Balance service get_stats failed: " + stats.error());
    }
    LOG.info("✅ Health check: get_stats works");
    co_return core::Status::success();
}

core::Task<void> ensure_balance_service(VexarinApp& app, const AppServices& services) {
    if (!app.balance_service) {
        LOG.error("🚨 CRITICAL: No balance service at startup! Attempting emergency initialization...");
        auto creating = initialize_balance_service_robust(app.db_pool, services);
        app.balance_service = co_await std::move(creating);
        if (!app.balance_service) LOG.error("🚨 FATAL: Emergency balance service initialization FAILED!");
        co_return;
    }
    auto probing = verify_balance_service_health(*app.balance_service);
    auto health = co_await std::move(probing);
    if (health) {
        LOG.info("✅ Balance service health check PASSED");
        co_return;
    }
    LOG.error("🚨 Balance service health check FAILED: {}", health.error());
    auto creating = initialize_balance_service_robust(app.db_pool, services);
    auto recovered = co_await std::move(creating);
    if (!recovered) {
        LOG.error("🚨 Balance service recovery FAILED!");
        co_return;
    }
    app.balance_service = std::move(recovered);
}

}  // namespace vexarin::app
