// Filling the token cache from the database: every token whose metadata is
// stored is rebuilt from its stored trades, ranked by score, cached, listed,
// and marked as followed by the feed, while the front end hears how far the
// load has got ("cache-init-progress") and when it is done
// ("cache-init-complete"; "cache-cleared" too when the database holds no
// token). A non-empty load then has the radar send every cached token and
// announces the database counts ("database-stats-update").
//
// At most one load runs at a time (mem_scan_in_progress(), claimed atomically):
// a call during a load answers success at once and does nothing. A load never
// removes entries.
//
//   auto loaded = co_await cache::initialize_mem_cache_from_db(runtime);
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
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
namespace vexarin::feed {
class RadarOperations;
}

namespace vexarin::cache {

// What a load reaches. Each function returns a task that owns its arguments
// (no coroutine lambdas with captures). production_cache_load_services()
// binds the real ones.
struct CacheLoadServices {
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // Rebuilds a batch of tokens from their metadata rows, token for token as
    // `rebuild` would, and answers one result per token in the same order;
    // none: `rebuild` for one token after another.
    std::function<core::Task<std::vector<core::Result<model::LiveTokenData>>>(std::vector<model::TokenMetadata> tokens)>
        rebuild_batch;
    // Reads the trade windows of these tokens in bulk ahead of their
    // rebuilds (the next batch's while a batch is rebuilt); none: each
    // rebuild reads its own.
    std::function<core::Task<core::Status>(std::vector<std::string> mints)> preload_windows;
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // The application handle, or null; asked again wherever the load emits.
    std::function<std::shared_ptr<shell::AppHandle>()> app;
    // The radar's operations, or null while the radar is not registered.
    std::function<std::shared_ptr<feed::RadarOperations>()> radar;
    // True while the radar initialises; only read.
    const std::atomic<bool>* radar_initialising = nullptr;
    // Marks the token as followed by the feed.
    std::function<core::Task<void>(std::string mint)> follow_token;
    // Measures the pause that lets the front end's listeners register.
    core::Clock* clock = &core::system_clock();
};

// The real services: the token rebuild, the runtime's pool, application
// handle and clock, the registered radar and its initialisation flag, and the
// feed's followed-token sets.
CacheLoadServices production_cache_load_services(const runtime::Runtime& rt);

// Loads with the real services.
core::Task<core::Status> initialize_mem_cache_from_db(const runtime::Runtime& rt);

// Loads with the given services. Errors: "Database pool not available",
// "Failed to fetch all token metadata: {e}". A token whose rebuild fails is
// skipped with a warning; the load still succeeds.
core::Task<core::Status> initialize_mem_cache_from_db(CacheLoadServices services);

}  // namespace vexarin::cache
