#include "trading/trading_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::trading {

TradingState& trading_state() { return core::state<TradingState>(); }

}  // namespace vexarin::trading
