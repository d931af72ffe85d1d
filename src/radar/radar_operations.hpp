// The radar as the feed and the token-cache load reach it: processing of a
// stored feed trade and sending the whole cache to the front end.
#pragma once

#include <memory>
#include <utility>

#include "feed/radar_seam.hpp"
#include "radar/transaction_processing.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::radar {

// process_token_transaction and emit_all_cached_tokens of the radar, with
// the runtime's pool and handle. Each task owns what it needs: it may outlive
// the object.
class RadarOperationsImpl final : public feed::RadarOperations {
public:
    explicit RadarOperationsImpl(runtime::Runtime rt);

    core::Task<core::Status> process_token_transaction(model::RawTransaction transaction) override;
    std::optional<core::Task<core::Status>> hand_over_token_transaction(model::RawTransaction transaction) override;
    core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app) override;

private:
    runtime::Runtime rt_;
    // The step's services, built once for every trade handed over.
    std::shared_ptr<const TransactionProcessingServices> step_services_;
};

// Plugs the radar into the feed (feed::set_radar_operations). Called once at
// start-up; calling it again replaces the earlier registration.
void install_radar_operations(const runtime::Runtime& rt);

}  // namespace vexarin::radar
