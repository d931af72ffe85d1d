// What sending the whole token cache reaches besides the application handle,
// so that tests can give it a failing cache read, a chosen pool, failing
// statistics or a clock of their own. emit_all_cached_tokens(app, runtime)
// uses production_emit_all_services().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

struct EmitAllServices {
    // Every cached token in listing order, or an error text.
    std::function<core::Task<core::Result<std::vector<model::LiveTokenData>>>()> cached_tokens;
    // The registered pool (or null) and the wall time of the payloads' stamps.
    runtime::Runtime runtime;
    // The stored token and transaction counts.
    std::function<core::Task<core::Result<model::TokenStats>>(std::shared_ptr<database_pool::DatabasePool>)>
        token_stats;
};

// get_cached_tokens(), the runtime's pool and wall time, and the pool's token
// statistics.
EmitAllServices production_emit_all_services(const runtime::Runtime& rt);

// As emit_all_cached_tokens(app) with these services.
core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app, EmitAllServices services);

}  // namespace vexarin::radar
