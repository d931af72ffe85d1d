#include "radar/radar_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::radar {

RadarState& radar_state() { return core::state<RadarState>(); }

}  // namespace vexarin::radar
