// The trading system as the running process wires it: the start task two
// seconds after the application object starts, with what the trading folder
// reaches only through app/ (the realtime balance manager).
//
//   app::install_trading(rt);   // once, at start
#pragma once

#include "runtime/runtime.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::app {

// What the trading system is given from above its folder.
trading::TradingPlugs production_trading_plugs(const runtime::Runtime& rt);

// Registers the trading system's start with the application start.
void install_trading(const runtime::Runtime& rt);

}  // namespace vexarin::app
