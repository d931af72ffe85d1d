// What the live update cycle reaches besides the token cache, so that tests
// can give it a chosen pool and handle, a failing rebuild, or a clock of
// their own. process_live_updates(app, runtime) uses production_live_update_services().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// A token is live while it has a stored trade this recent.
inline constexpr std::int64_t LIVE_WINDOW_MS = 86'400'000;

struct LiveUpdateServices {
    // The registered pool (or null); the registered application handle (or
    // null), which the second removal event goes through; the wall time of
    // the events' stamps and the end of the 24-hour window checked before a
    // deletion.
    runtime::Runtime runtime;
    // A token's fresh record from its stored trades, or an error text. The
    // task owns its argument.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
};

// The runtime's pool, handle and wall time, and the token rebuild.
LiveUpdateServices production_live_update_services(const runtime::Runtime& rt);

// As process_live_updates(app) with these services.
core::Task<core::Status> process_live_updates(std::shared_ptr<shell::AppHandle> app, LiveUpdateServices services);

}  // namespace vexarin::radar
