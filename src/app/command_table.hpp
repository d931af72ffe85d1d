// The command table: every command body the front end can call, registered
// by name on the application's router.
#pragma once

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// Registers every command module. A name registered twice is an error the
// router reports through its status().
void register_command_table(shell::CommandRouter& router);

// Plugs the radar into the feed and the token-cache load.
void install_radar();

}  // namespace vexarin::app
