/*
 * Hands out the process-wide trades state and the sale blocks inside it.
 */
#include "trades/trades_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::trades {

TradesState& trades_state() { return core::state<TradesState>(); }

SaleBlocks& sale_blocks() { return trades_state().sale_blocks; }

}  // namespace vexarin::trades
