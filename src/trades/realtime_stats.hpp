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

// Takes the pool from `pool` (no pool: the warning "⚠️ Database pool not
// available for real-time stats", success, nothing sent), reads the
// statistics (a failure: the warning "⚠️ Failed to get fresh DB stats: {e}",
// success, nothing sent) and emits them to `app` (nothing without one),
// stamped by `now_millis` (now_millis() when unset) after they arrived.
// Error: "Failed to emit real-time DB stats: {e}" with the framework's text.
core::Task<core::Status> emit_realtime_database_stats(
    std::shared_ptr<shell::AppHandle> app, std::function<std::shared_ptr<database_pool::DatabasePool>()> pool,
    std::function<std::int64_t()> now_millis);

}  // namespace vexarin::trades
