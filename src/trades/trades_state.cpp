#include "trades/trades_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::trades {

TradesState& trades_state() { return core::state<TradesState>(); }

}  // namespace vexarin::trades
