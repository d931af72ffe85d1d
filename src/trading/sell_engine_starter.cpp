#include "trading/sell_engine_starter.hpp"

#include "core/slot.hpp"
#include "trading/trading_state.hpp"

namespace vexarin::trading {
namespace {

core::Slot<SellEngineStarter>& slot() {
    return trading_state().sell_engine_starter;
}

}  // namespace

void set_sell_engine_starter(std::shared_ptr<SellEngineStarter> starter) { slot().set(std::move(starter)); }

std::shared_ptr<SellEngineStarter> sell_engine_starter() { return slot().get(); }

}  // namespace vexarin::trading
