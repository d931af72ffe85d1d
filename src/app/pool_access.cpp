#include "app/pool_access.hpp"

#include <optional>
#include <utility>

#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::app {

core::Task<std::shared_ptr<database_pool::DatabasePool>> get_db_pool_safe(core::Clock& clock) {
    SharedApp app = state::get_app_clone();
    if (!app) co_return nullptr;
    auto guard = co_await app->try_lock_for(database_pool::POOL_ACCESS_WAIT, clock);
    if (!guard) co_return nullptr;
    // The lock is held only for the copy.
    std::shared_ptr<database_pool::DatabasePool> pool = (*guard)->db_pool;
    co_return pool;
}

}  // namespace vexarin::app
