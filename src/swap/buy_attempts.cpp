#include "swap/buy_attempts.hpp"

#include <utility>

#include "core/slot.hpp"

namespace vexarin::swap {
namespace {

core::Slot<BuyAttemptRecorder>& recorder_slot() {
    static core::Slot<BuyAttemptRecorder> slot;
    return slot;
}

}  // namespace

void set_buy_attempt_recorder(std::shared_ptr<BuyAttemptRecorder> recorder) {
    recorder_slot().set(std::move(recorder));
}

std::shared_ptr<BuyAttemptRecorder> buy_attempt_recorder() { return recorder_slot().get(); }

}  // namespace vexarin::swap
