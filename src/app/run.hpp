// The process: opens the log, builds the application (plugins, managed state,
// command router, setup hook, window-close listener, application context),
// then serves windows until the last one is gone.
#pragma once

namespace vexarin::app {

// Returns the process exit status: 0 after a normal end, 101 when start-up fails.
int run(int argc, char** argv);

}  // namespace vexarin::app
