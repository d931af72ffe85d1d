// The application object's database pool for commands (the lookup behind
// runtime::Runtime::owned_pool and database_pool::PoolLookup).
#pragma once

#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::app {

// The registered application object's pool, or null when there is no object
// or it stays locked for database_pool::POOL_ACCESS_WAIT, measured on `clock`.
core::Task<std::shared_ptr<database_pool::DatabasePool>> get_db_pool_safe(core::Clock& clock = core::system_clock());

}  // namespace vexarin::app
