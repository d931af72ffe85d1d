// The application object as start-up registers it (state::set_app), holding
// the pool and the ledger a test made.
#pragma once

#include <memory>
#include <utility>

#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "balances/balance_service.hpp"
#include "core/async_mutex.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::app::test {

inline std::shared_ptr<core::Mutex<VexarinApp>> register_app_object(
    std::shared_ptr<database_pool::DatabasePool> pool, std::shared_ptr<balances::BalanceService> ledger) {
    auto app = std::make_shared<core::Mutex<VexarinApp>>();
    if (auto g = app->try_lock()) {
        (*g)->db_pool = std::move(pool);
        (*g)->balance_service = std::move(ledger);
    }
    state::set_app(app);
    return app;
}

}  // namespace vexarin::app::test
