// The radar as the feed and the token-cache load reach it: processing of a
// stored feed trade and sending the whole cache to the front end.
#pragma once

#include <memory>

#include "feed/radar_seam.hpp"

namespace vexarin::radar {

// process_token_transaction and emit_all_cached_tokens of the radar, with
// the registry's pool and handle.
class RadarOperationsImpl final : public feed::RadarOperations {
public:
    core::Task<core::Status> process_token_transaction(model::RawTransaction transaction) override;
    core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app) override;
};

// Plugs the radar into the feed (feed::set_radar_operations). Called once at
// start-up; calling it again replaces the earlier registration.
void install_radar_operations();

}  // namespace vexarin::radar
