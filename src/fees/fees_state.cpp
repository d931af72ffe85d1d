#include "fees/fees_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::fees {

FeesState& fees_state() { return core::state<FeesState>(); }

}  // namespace vexarin::fees
