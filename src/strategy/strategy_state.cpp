/*
 * Gives access to the one process-wide StrategyState, created through core::state.
 */
#include "strategy/strategy_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::strategy {

StrategyState& strategy_state() { return core::state<StrategyState>(); }

}  // namespace vexarin::strategy
