// Manual opening plugged into the running system: the command on the router,
// and the opening behind the smart trade's buy (swap::set_manual_trading).
//
//   app::register_manual_open_commands(router, rt);   // from the command table
//   app::install_manual_trading(rt);                  // once, at start
#pragma once

#include "manual/manual_open.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

manual::ManualOpenServices production_manual_open_services(const runtime::Runtime& rt);

void register_manual_open_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

// The smart trade's manual trading: its buy opens through
// manual::open_manual_trade, and its sell (simulated or real) closes the
// token's trades through manual::close_token_trades, the close button's own.
void install_manual_trading(const runtime::Runtime& rt);

}  // namespace vexarin::app
