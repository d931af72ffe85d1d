/*
 * Keeps the registered radar implementation in the shared feed state; the setter replaces it and
 * readers receive shared ownership, empty before registration.
 */
#include "feed/radar_seam.hpp"

#include "core/slot.hpp"
#include "feed/feed_state.hpp"

namespace vexarin::feed {
namespace {

core::Slot<RadarOperations>& slot() {
    return feed_state().radar_operations;
}

}  // namespace

void set_radar_operations(std::shared_ptr<RadarOperations> operations) { slot().set(std::move(operations)); }

std::shared_ptr<RadarOperations> radar_operations() { return slot().get(); }

}  // namespace vexarin::feed
