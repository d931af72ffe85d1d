/*
 * Copies the application's pool pointer under a time-limited lock and gives null when there is no
 * application or the lock stays busy.
 */
#include "database_pool/pool_access.hpp"

#include <optional>
#include <utility>

#include "app/state.hpp"
#include "app/vexarin_app.hpp"

namespace vexarin::database_pool {

core::Task<std::shared_ptr<DatabasePool>> get_db_pool_safe(core::Clock& clock) {
    app::SharedApp app = app::state::get_app_clone();
    if (!app) co_return nullptr;
    auto guard = co_await app->try_lock_for(POOL_ACCESS_WAIT, clock);
    if (!guard) co_return nullptr;
    // The lock is held only for the copy.
    std::shared_ptr<DatabasePool> pool = (*guard)->db_pool;
    // The copy shares ownership, so the pool outlives a later reset of db_pool.
    co_return pool;
}

}  // namespace vexarin::database_pool
