// The token cleanups as the running process wires them: the registry's
// application start time and the runtime's pool, handle and clocks; the
// radar's start reaches the periodic cleanup through its registration point.
//
//   app::install_periodic_cleanup(rt);                       // once, at start
//   co_await app::run_startup_cache_cleanup(rt);             // what the start runs
#pragma once

#include "core/asio.hpp"
#include "runtime/runtime.hpp"
#include "services/cleanup_services.hpp"

namespace vexarin::app {

services::CleanupServices cleanup_services(const runtime::Runtime& rt);

// Registers the periodic cleanup's start with the radar, and the start-up
// cache cleanup with the application start.
void install_periodic_cleanup(const runtime::Runtime& rt);

// The unified cleanup of the token cache with the start-up rules; its outcome
// is logged, never returned.
core::Task<void> run_startup_cache_cleanup(const runtime::Runtime& rt);

}  // namespace vexarin::app
