// The commands that run inside the router on the calling thread: they only
// read or store a process-wide flag.
#pragma once

namespace vexarin::shell {

class CommandRouter;

// strategy_status, strategy_enable and set_dashboard_active_state.
void register_inline_commands(CommandRouter& router);

}  // namespace vexarin::shell
