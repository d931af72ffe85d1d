#include "feed/radar_seam.hpp"

#include "core/slot.hpp"

namespace vexarin::feed {
namespace {

core::Slot<RadarOperations>& slot() {
    static core::Slot<RadarOperations> radar;
    return radar;
}

}  // namespace

void set_radar_operations(std::shared_ptr<RadarOperations> operations) { slot().set(std::move(operations)); }

std::shared_ptr<RadarOperations> radar_operations() { return slot().get(); }

}  // namespace vexarin::feed
