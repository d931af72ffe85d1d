#include "runtime/radar_phase.hpp"

namespace vexarin::runtime {

std::atomic<bool>& radar_initialization_in_progress() {
    static std::atomic<bool> in_progress{false};
    return in_progress;
}

}  // namespace vexarin::runtime
