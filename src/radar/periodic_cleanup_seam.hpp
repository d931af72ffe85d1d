// The periodic unified cleanup as the radar sees it: something to start once
// the radar has initialised. The cleanup itself lives in another subsystem,
// which registers its starter at start-up; until then a start only says so
// in the debug log.
//
//   radar::set_periodic_cleanup_starter([] { services::start_cleanup_task(); });
//   radar::start_periodic_unified_cleanup();
//
// The starter decides for itself whether a task is already running (the
// radar may call it more than once per process).
#pragma once

#include <functional>

namespace vexarin::radar {

using PeriodicCleanupStarter = std::function<void()>;

// Replaces the registered starter; an empty function unregisters it.
void set_periodic_cleanup_starter(PeriodicCleanupStarter starter);

// Calls the registered starter, or logs at debug level when there is none.
// Never throws: a starter that throws is logged as a warning.
void start_periodic_unified_cleanup();

}  // namespace vexarin::radar
