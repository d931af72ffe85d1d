// The process: opens the log, builds the application (plugins, managed state,
// command router, setup hook, window-close listener, application context),
// then serves windows until the last one is gone.
#pragma once

#include "core/json_fwd.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// `vexarin --list-commands` prints this and exits without starting anything:
// one entry per command the page can invoke, {"name", "keys" (in order),
// "kind"}: the router's commands by name with kind "inline" or "async", then
// the plugin commands the server answers itself with kind "plugin".
core::OrderedJson command_listing(const shell::CommandRouter& router);

// Returns the process exit status: 0 after a normal end, 101 when start-up fails.
int run(int argc, char** argv);

}  // namespace vexarin::app
