// The trade layer as the running process wires it: its neighbours (the
// runtime's executor, handle, pool and clock, the process-wide trading cache,
// the page's trade events) and the radar's way up to its re-price of open
// trades.
//
//   app::install_trade_layer(rt);   // once, at start, before the radar
#pragma once

#include "balances/trade_view_events.hpp"
#include "runtime/runtime.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::app {

// Registers the neighbours of the running system, then plugs the re-price
// into the radar.
void install_trade_layer(const runtime::Runtime& rt);

// The neighbours of the running system, as install_trade_layer registers
// them; every collaborator is looked up when it is used, so they may be made
// before start-up has registered any.
trades::TradeNeighbours production_trade_neighbours(const runtime::Runtime& rt);

// The trade events of the running system: the registry's pool and realtime
// balance manager, the unified statistics, the runtime's wall time, and
// delivery through the handle each call is given.
balances::TradeViewEventServices production_trade_view_event_services(const runtime::Runtime& rt);
trades::TradeEventEmitters production_trade_event_emitters(const runtime::Runtime& rt);

// Plugs the re-price of open trades into the radar
// (radar/open_trade_reprice_seam.hpp). Each call re-prices with the
// neighbours registered at that moment.
void plug_open_trade_repricer();

}  // namespace vexarin::app
