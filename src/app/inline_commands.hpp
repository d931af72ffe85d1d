// The commands that run inside the router on the calling thread: they only
// read or store a process-wide flag.
#pragma once

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// strategy_status, strategy_enable and set_dashboard_active_state.
void register_inline_commands(shell::CommandRouter& router);

}  // namespace vexarin::app
