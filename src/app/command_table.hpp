// The command table: every command body the front end can call, registered
// by name on the application's router.
#pragma once

#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// Registers every command module, each wired to `rt`. A name registered
// twice is an error the router reports through its status().
void register_command_table(shell::CommandRouter& router, const runtime::Runtime& rt);

// Plugs the radar, working through `rt`, into the feed and the token-cache
// load, and the periodic cleanup into the radar's start.
void install_radar(const runtime::Runtime& rt);

}  // namespace vexarin::app
