// The sell engines as the running agent builds them: their services on the
// runtime's pool, the token and configuration caches, the fee simulation,
// the realtime balance manager, the swap service and the chain; the
// trading system's spawner and the starter that buys use.
//
//   plugs.spawn_sell_engine = app::production_sell_engine_spawner(rt);
//   app::install_sell_engine_starter(rt, plugs.spawn_sell_engine);
//
// Both are made when the trading system starts, after the trade layer's
// neighbours are set: the engines take a copy of them.
#pragma once

#include "runtime/runtime.hpp"
#include "trading/sell_engine_services.hpp"
#include "trading/trading_system.hpp"

namespace vexarin::app {

trading::SellEngineServicesPtr production_sell_engine_services(const runtime::Runtime& rt);

// Starts an open trade's engine on the trading system's parts.
trading::SellEngineSpawner production_sell_engine_spawner(const runtime::Runtime& rt);

// Where a new trade gets its engine (the buy execution, the manual buy):
// the installed trading system's parts, then its registry.
// The same spawner as the trading system's, so both share one set of services.
void install_sell_engine_starter(const runtime::Runtime& rt, trading::SellEngineSpawner spawn);

}  // namespace vexarin::app
