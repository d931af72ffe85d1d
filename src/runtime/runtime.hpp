// The run-time every subsystem's production wiring receives from app/ at
// start: where the database pool and the application handle are found, the
// executor tasks run on, the steady clock and the wall time.
//
//   radar::install_radar_operations(runtime);
//   cache::register_token_cache_commands(router, cache::production_token_cache_command_services(runtime));
//
// The pool and the handle come into being during start-up, after the
// commands are registered, so the runtime holds accessors rather than the
// objects. Every accessor answers at once: null while the object is not
// there (yet), and callers cope with that. Only app/ knows where the answers
// come from; tests build a runtime around their own fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/wall_clock.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::runtime {

using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;
using AppHandlePtr = std::shared_ptr<shell::AppHandle>;

struct Runtime {
    // The registered database pool, or null. Never waits.
    std::function<PoolPtr()> pool;
    // The pool the application object owns, for a command: waits a bounded
    // time for the object (database_pool::POOL_ACCESS_WAIT) and answers null
    // when there is none or it stays busy.
    std::function<core::Task<PoolPtr>()> owned_pool;
    // The registered application handle, or null. Never waits.
    std::function<AppHandlePtr()> app_handle;
    // Where detached tasks run.
    core::Executor executor;
    // Timers, intervals and bounded waits; outlives every task that uses it.
    core::Clock* clock = &core::system_clock();
    // Unix milliseconds, corrected by time synchronisation.
    std::function<std::int64_t()> now_millis = [] { return core::now_millis(); };

    PoolPtr current_pool() const { return pool ? pool() : nullptr; }
    AppHandlePtr current_app_handle() const { return app_handle ? app_handle() : nullptr; }
};

}  // namespace vexarin::runtime
