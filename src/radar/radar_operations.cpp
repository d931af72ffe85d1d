/*
 * Adapts the radar's free functions to the interface the feed calls, adding the stored runtime or
 * the prebuilt step services to each call.
 */
#include "radar/radar_operations.hpp"

#include <utility>

#include "radar/emit_all_cached_tokens.hpp"
#include "radar/transaction_processing.hpp"

namespace vexarin::radar {

// step_services_ is built from rt_, so rt_ must stay declared first in the class: members are
// initialised in declaration order, and swapping them would read the runtime before it is
// constructed.
RadarOperationsImpl::RadarOperationsImpl(runtime::Runtime rt)
    : rt_(std::move(rt)),
      step_services_(std::make_shared<const TransactionProcessingServices>(production_transaction_processing_services(rt_))) {}

core::Task<core::Status> RadarOperationsImpl::process_token_transaction(model::RawTransaction transaction) {
    return radar::process_token_transaction(std::move(transaction), rt_);
}

std::optional<core::Task<core::Status>> RadarOperationsImpl::hand_over_token_transaction(
    model::RawTransaction transaction) {
    return radar::hand_over_token_transaction(std::move(transaction), step_services_);
}

core::Task<core::Status> RadarOperationsImpl::emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app) {
    return radar::emit_all_cached_tokens(std::move(app), rt_);
}

void install_radar_operations(const runtime::Runtime& rt) {
    feed::set_radar_operations(std::make_shared<RadarOperationsImpl>(rt));
}

}  // namespace vexarin::radar
