// Sends the whole token cache to the front end ("cache-radar-sync") with the
// database's token statistics.
#pragma once

#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// The cached tokens and statistics come through the runtime's pool.
core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app, const runtime::Runtime& rt);

}  // namespace vexarin::radar
