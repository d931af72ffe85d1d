// The running database count for the front end: the token and transaction
// counts as "database-stats-update", read through the pool's read queue.
#pragma once

#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::trades {

// Takes the pool from `pool` (no pool: a warning, success, nothing sent),
// reads the statistics (a failure: a warning, success, nothing sent) and
// emits them to `app` (nothing without one). The emission itself cannot fail.
core::Task<core::Status> emit_realtime_database_stats(
    std::shared_ptr<shell::AppHandle> app, std::function<std::shared_ptr<database_pool::DatabasePool>()> pool,
    std::function<std::int64_t()> now_millis);

}  // namespace vexarin::trades
