// The trades folder's registration point: what app/ plugs in at start, held
// by the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"
#include "trades/sale_blocks.hpp"

namespace vexarin::trades {

struct TradeNeighbours;

struct TradesState {
    core::Slot<const TradeNeighbours> neighbours;
    // The open trades whose sale cannot go: noted by the sellers, shown on
    // every trade the page receives.
    SaleBlocks sale_blocks;
};

TradesState& trades_state();

// The process's board of blocked sales.
SaleBlocks& sale_blocks();

}  // namespace vexarin::trades
