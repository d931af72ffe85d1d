#include "feed/metadata_service.hpp"

#include "core/slot.hpp"
#include "feed/feed_state.hpp"

namespace vexarin::feed {
namespace {

core::Slot<MetadataService>& slot() {
    return feed_state().metadata_service;
}

}  // namespace

void set_metadata_service(std::shared_ptr<MetadataService> service) { slot().set(std::move(service)); }

std::shared_ptr<MetadataService> metadata_service() { return slot().get(); }

}  // namespace vexarin::feed
