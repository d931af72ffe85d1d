#include "swap/manual_trading.hpp"

#include <utility>

#include "core/slot.hpp"

namespace vexarin::swap {
namespace {

core::Slot<ManualTrading>& manual_trading_slot() {
    static core::Slot<ManualTrading> slot;
    return slot;
}

}  // namespace

void set_manual_trading(std::shared_ptr<ManualTrading> trading) { manual_trading_slot().set(std::move(trading)); }

std::shared_ptr<ManualTrading> manual_trading() { return manual_trading_slot().get(); }

}  // namespace vexarin::swap
