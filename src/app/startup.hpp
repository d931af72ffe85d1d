// The start-up task, started once by the setup hook on the runtime: clock
// synchronisation, the orphan tracker, the RPC settings, the application object with its tasks
// and the candle manager (not before the first-run setup: setup_application
// starts them on the chosen database), the periodic cleanup, the rug-pull
// detector (both find no pool until an object runs), and the
// window transition from the splash to the main window. A failing step is
// logged and the next one runs: the main window shows in every case.
#pragma once

#include <memory>

#include "app/startup_tasks.hpp"
#include "core/asio.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

// `setup_pending`: the first-run setup was still to be done when the process
// started (first_run_setup_pending(), taken before any command could be
// served), so the object is left to setup_application. Taken then, not when
// this task gets to it: a setup that completes meanwhile has started the
// object itself.
core::Task<void> start_up(std::shared_ptr<shell::AppHandle> app, runtime::Runtime rt, bool setup_pending,
                          TransitionTimings timings = {});

}  // namespace vexarin::app
