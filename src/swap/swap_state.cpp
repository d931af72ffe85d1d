#include "swap/swap_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::swap {

SwapState& swap_state() { return core::state<SwapState>(); }

}  // namespace vexarin::swap
