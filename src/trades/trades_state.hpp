// The trades folder's registration point: what app/ plugs in at start, held
// by the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"

namespace vexarin::trades {

struct TradeNeighbours;

struct TradesState {
    core::Slot<const TradeNeighbours> neighbours;
};

TradesState& trades_state();

}  // namespace vexarin::trades
