#include "feed/metadata_service.hpp"

#include <mutex>

namespace vexarin::feed {
namespace {
std::mutex slot_mutex;
std::shared_ptr<MetadataService> slot;
}  // namespace

void set_metadata_service(std::shared_ptr<MetadataService> service) {
    std::lock_guard lock(slot_mutex);
    slot = std::move(service);
}

std::shared_ptr<MetadataService> metadata_service() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

}  // namespace vexarin::feed
