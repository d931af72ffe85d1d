#include "feed/radar_seam.hpp"

#include <mutex>

namespace vexarin::feed {
namespace {
std::mutex slot_mutex;
std::shared_ptr<RadarOperations> slot;
}  // namespace

void set_radar_operations(std::shared_ptr<RadarOperations> operations) {
    std::lock_guard lock(slot_mutex);
    slot = std::move(operations);
}

std::shared_ptr<RadarOperations> radar_operations() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

}  // namespace vexarin::feed
