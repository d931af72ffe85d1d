// The sell engine of a manual trade, started once the trade is stored and
// announced. The starter (trading/sell_engine_starter.hpp) reads the trade,
// refuses an absent or closed one, spawns its engine and registers it with
// the running trading system (an engine it cannot register is stopped, never
// left running unwatched). Nothing here changes the command's answer: every
// failure is logged and the trade stays open without an engine.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "manual/manual_open.hpp"

namespace vexarin::manual {

// True when the trade's engine runs and is registered.
core::Task<bool> start_manual_trade_engine(const ManualOpenServices& services, std::string trade_id);

}  // namespace vexarin::manual
