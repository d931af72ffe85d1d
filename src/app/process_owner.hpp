// The process state of one run of the agent.
#pragma once

#include <memory>

#include "core/process_state.hpp"

namespace vexarin::app {

// Built at start, before anything registers: every folder's registration
// points created in the order of the layers, so that the run's end destroys
// them from the top down (the application's before the feed's before the
// cache's).
std::unique_ptr<core::ProcessState> build_process_state();

}  // namespace vexarin::app
