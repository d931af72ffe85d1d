// The swap subsystem plugged into the running system: the real trades' and
// the fee tier's neighbours (pool, wallet cache, chain balance reader, the
// aggregator of the settings) and the balance refresh's way to the window.
//
//   app::install_swap(rt);                       // once, at start
//   app::register_swap_commands(router, rt);     // from the command table
#pragma once

#include "runtime/runtime.hpp"
#include "swap/real_trade_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

swap::RealTradeServices production_real_trade_services(const runtime::Runtime& rt);

// Registers the balance refresh's target: the registered realtime balance
// manager's recalculation and the front-end announcement through the
// registered window handle.
void install_swap(const runtime::Runtime& rt);

void register_swap_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::app
