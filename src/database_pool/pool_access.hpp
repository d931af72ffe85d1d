// How command handlers find the database pool: through the application
// object, waiting a bounded time for its lock.
//
//   auto pool = co_await database_pool::get_db_pool_safe();
//   if (!pool) co_return core::Result<T>::failure("Database not available");
//
// Only the application object is asked, never the global pool slot: a
// command sees the pool the application currently owns. A missing object
// and one held by another task for longer than the bound both give nothing;
// each command says that in its own words.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/asio.hpp"
#include "core/clock.hpp"

namespace vexarin::database_pool {

// What a command answers when it finds no pool.
inline constexpr std::string_view DATABASE_NOT_AVAILABLE = "Database not available";

class DatabasePool;

inline constexpr std::chrono::milliseconds POOL_ACCESS_WAIT{100};

// The application object's pool, or null. The wait is measured on `clock`.
core::Task<std::shared_ptr<DatabasePool>> get_db_pool_safe(core::Clock& clock = core::system_clock());

}  // namespace vexarin::database_pool
