// The trading configuration commands of the running system: the application object's
// pool, the registered handle, the wallet's lock state and chain balance
// reader, and the configuration cache.
#pragma once

#include "manual/mode_switch.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

manual::SettingsCommandServices production_settings_command_services(const runtime::Runtime& rt);

void register_trading_settings_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::app
