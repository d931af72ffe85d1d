// Sends the whole token cache to the front end ("cache-radar-sync") with the
// database's token statistics.
#pragma once

#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app);

}  // namespace vexarin::radar
