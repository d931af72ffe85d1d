#include "app/balance_service_access.hpp"

#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "core/log.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::balance_service"};

}  // namespace

core::Task<std::shared_ptr<balances::BalanceService>> get_balance_service(core::Clock& clock) {
    for (int attempt = 1; attempt <= BALANCE_SERVICE_ATTEMPTS; ++attempt) {
        if (attempt > 1) {
            auto pause = clock.sleep_for(BALANCE_SERVICE_RETRY_PAUSE);
            co_await std::move(pause);
        }
        SharedApp app = state::get_app_clone();
        if (!app) {
            LOG.warn("⚠️ App not available on attempt {}", attempt);
            continue;
        }
        auto locking = app->try_lock_for(BALANCE_SERVICE_LOCK_WAIT, clock);
        auto guard = co_await std::move(locking);
        if (!guard) {
            LOG.warn("⚠️ App lock timeout on attempt {}", attempt);
            continue;
        }
        // The lock is held only for the copy.
        std::shared_ptr<balances::BalanceService> service = (*guard)->balance_service;
        guard.reset();
        if (service) co_return service;
        LOG.warn("⚠️ Balance service not initialized in app state (attempt {})", attempt);
    }
    LOG.error("🚨 Balance service completely unavailable after {} attempts", BALANCE_SERVICE_ATTEMPTS);
    co_return nullptr;
}

}  // namespace vexarin::app
