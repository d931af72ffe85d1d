// The swap folder's registration points: what app/ plugs in at start, held by
// the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"

namespace vexarin::swap {

class BalanceRefreshTarget;
class BuyAttemptRecorder;
class ManualTrading;

struct SwapState {
    core::Slot<BalanceRefreshTarget> balance_refresh_target;
    core::Slot<BuyAttemptRecorder> buy_attempt_recorder;
    core::Slot<ManualTrading> manual_trading;
};

SwapState& swap_state();

}  // namespace vexarin::swap
