// The fees folder's registration point: what app/ plugs in at start, held by
// the process state (core/process_state.hpp).
#pragma once

#include "core/slot.hpp"

namespace vexarin::fees {

struct FeeServices;

struct FeesState {
    core::Slot<const FeeServices> services;
};

FeesState& fees_state();

}  // namespace vexarin::fees
