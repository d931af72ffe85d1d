// One pass of the radar's ten-second cycle: keeps the token cache equal to
// the tokens that traded in the last 24 hours, deleting the stored data of
// the ones that fell out, and tells the front end what changed.
#pragma once

#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// Works on the runtime's pool. Errors: "Database pool not available",
// "Failed to get all tokens: {e}".
core::Task<core::Status> process_live_updates(std::shared_ptr<shell::AppHandle> app, const runtime::Runtime& rt);

}  // namespace vexarin::radar
