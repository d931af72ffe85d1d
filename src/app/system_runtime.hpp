// The runtime of the running process, as app/ hands it to every subsystem:
// the registry's pool and application handle, the application object's pool
// for commands, the system clock and the corrected wall time.
#pragma once

#include "core/asio.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::app {

// `executor`: where the subsystems' detached tasks run (empty before the
// runtime's threads exist).
runtime::Runtime system_runtime(core::Executor executor = {});

// The threads of the process's runtime: one per core, at least two.
unsigned runtime_thread_count();

}  // namespace vexarin::app
