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

// The manual trading behind the smart trade and the page's real trade
// commands: a buy opens through manual::open_manual_trade, a token's trades
// (simulated or real) close through manual::close_token_trades, the close
// button's own, and one trade through manual::close_trade_by_id.
void install_manual_trading(const runtime::Runtime& rt);

}  // namespace vexarin::app
