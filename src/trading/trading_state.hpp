// The trading folder's registration points: what app/ plugs in at start, held
// by the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"

namespace vexarin::trading {

class SellEngineStarter;
class TradeClosedNotifier;

struct TradingState {
    core::Slot<SellEngineStarter> sell_engine_starter;
    core::Slot<TradeClosedNotifier> trade_closed_notifier;
};

TradingState& trading_state();

}  // namespace vexarin::trading
