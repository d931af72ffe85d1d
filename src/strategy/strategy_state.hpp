// The strategy folder's registration point: what app/ plugs in at start,
// held by the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"

namespace vexarin::strategy {

class TradingSystemReload;

struct StrategyState {
    core::Slot<TradingSystemReload> trading_system_reload;
};

StrategyState& strategy_state();

}  // namespace vexarin::strategy
