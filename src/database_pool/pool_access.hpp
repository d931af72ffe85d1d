// How command handlers find the database pool: through the application
// object, waiting a bounded time for its lock. app/ provides the lookup
// (runtime::Runtime::owned_pool); commands are registered with it.
//
//   auto pool = co_await find_pool();
//   if (!pool) co_return core::Result<T>::failure("Database not available");
//
// Only the application object is asked, never the global pool slot: a
// command sees the pool the application currently owns. A missing object
// and one held by another task for longer than the bound both give nothing;
// each command says that in its own words.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/asio.hpp"

namespace vexarin::database_pool {

// What a command answers when it finds no pool.
inline constexpr std::string_view DATABASE_NOT_AVAILABLE = "Database not available";

class DatabasePool;

inline constexpr std::chrono::milliseconds POOL_ACCESS_WAIT{100};

// The application object's pool, or null after at most POOL_ACCESS_WAIT.
using PoolLookup = std::function<core::Task<std::shared_ptr<DatabasePool>>()>;

}  // namespace vexarin::database_pool
