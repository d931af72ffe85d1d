// "individual-token-update": one token's complete live record for the front
// end and for native listeners (the trading system's price listener).
#pragma once

#include <cstdint>
#include <memory>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::events {

// The event's payload, stamped with `now_ms`.
core::Json individual_token_update_payload(const model::LiveTokenData& token, std::int64_t now_ms);

// Emits the event at once; does nothing (and succeeds) while the radar
// initialises. Error: "Failed to emit individual token update: {e}".
core::Task<core::Status> emit_individual_token_update(std::shared_ptr<shell::AppHandle> app,
                                                      model::LiveTokenData token);

}  // namespace vexarin::events
