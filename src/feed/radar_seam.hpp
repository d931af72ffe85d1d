// The radar operations the feed and the token-cache load call. The radar
// registers its implementation at start-up; until then there is none and
// callers skip the call (and say so in their log where it matters).
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::feed {

class RadarOperations {
public:
    virtual ~RadarOperations() = default;
    // Recalculates the token of a stored trade, caches it, refreshes its open
    // trades' prices and emits the token update. Logs its own failures.
    virtual core::Task<core::Status> process_token_transaction(model::RawTransaction transaction) = 0;
    // Hands the trade over without waiting for its token's rebuild: the step
    // to run apart, or none when a step of the token under way covers the
    // trade. By default the whole processing is the step.
    virtual std::optional<core::Task<core::Status>> hand_over_token_transaction(model::RawTransaction transaction) {
        return process_token_transaction(std::move(transaction));
    }
    // Emits every cached token to the front end ("cache-radar-sync").
    virtual core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app) = 0;
};

void set_radar_operations(std::shared_ptr<RadarOperations> operations);
// Empty until the radar registers.
std::shared_ptr<RadarOperations> radar_operations();

}  // namespace vexarin::feed
