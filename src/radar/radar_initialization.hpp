// The radar's start: the command start_radar_live_updates, the two flags that
// tell the rest of the system where the radar stands, and the lining up of
// the feed's followed-mint sets with the token cache.
//
// The first successful start lines the feed sets up with the cache and the
// stored metadata, loads the token cache from the database, drops cached
// tokens without stored trades, announces "cleanup-completed" and
// "scan-completed", marks the radar initialised, takes the feed trades stored
// meanwhile (runtime::HeldRadarTrades) into the radar in batches (each batch
// into the trade windows at once; the events go free as the last batch is
// taken, then one rebuild per token they touched), sends every cached token,
// starts the periodic cleanup and starts the live-update loop
// (radar_initialization_loop.hpp). Every later call only sends the cached
// tokens again.
//
//   radar::register_radar_init_commands(router, radar::production_radar_start_services(runtime));
//
// The page is served before start-up has opened the database: a first call
// that comes before the database pool is registered waits for it (at most
// RADAR_POOL_WAIT) before it claims the initialisation, so the radar starts
// as soon as the pool is there instead of staying empty.
//
// Answers: "Live updates started with complete cleanup cycle" (this call
// initialised the radar), "Radar already initialized and running" (an
// earlier call did). Errors: "Initialization already in progress",
// "Database pool not available" (none came within the wait), or the token
// cache load's own error text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"
#include "runtime/radar_phase.hpp"
#include "radar/transaction_processing.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
class CommandRouter;
}  // namespace vexarin::shell

namespace vexarin::radar {

// Set once an initialisation has succeeded; never cleared. Set before
// runtime::radar_initialization_in_progress() is cleared, so a start that
// finds neither flag set knows no initialisation has succeeded.
std::atomic<bool>& radar_initialization_completed();

inline constexpr std::string_view STARTED_TEXT = "Live updates started with complete cleanup cycle";
inline constexpr std::string_view ALREADY_RUNNING_TEXT = "Radar already initialized and running";
inline constexpr std::string_view IN_PROGRESS_TEXT = "Initialization already in progress";
inline constexpr std::string_view POOL_MISSING_TEXT = "Database pool not available";

// How long a first start waits for start-up to register the database pool:
// longer than opening and migrating the database takes on a busy machine.
inline constexpr std::chrono::seconds RADAR_POOL_WAIT{60};

// What a start reaches, so that tests can put fakes and virtual time behind
// it. Each function returns a task that owns its arguments.
struct RadarStartServices {
    using AppPtr = std::shared_ptr<shell::AppHandle>;

    // True once the database pool is registered, waiting at most
    // RADAR_POOL_WAIT for it; unset: the pool is taken as there.
    std::function<core::Task<bool>()> pool_registered;
    // Feed sets from the token cache and the stored metadata.
    std::function<core::Task<void>()> sync_feed_sets;
    // The token cache's full load from the database.
    std::function<core::Task<core::Status>()> load_cache;
    // Drops cached tokens without stored trades; how many.
    std::function<core::Task<core::Result<std::size_t>>()> drop_orphans;
    // Every cached token (reloading an empty cache).
    std::function<core::Task<core::Result<std::vector<model::LiveTokenData>>>()> cached_tokens;
    // Sends every cached token to the front end.
    std::function<core::Task<core::Status>(AppPtr)> emit_all;
    // The token cache's statistics object.
    std::function<core::Json()> cache_stats;
    // Starts the periodic cleanup (once per process is its own business).
    std::function<void()> start_cleanup;
    // The radar steps of the feed trades stored during the initialisation,
    // taken in batches (TradeBatch); unset: they are only let go.
    std::function<std::shared_ptr<const TransactionProcessingServices>()> held_trade_steps;
    // One pass of the live update cycle, run by the loop.
    std::function<core::Task<core::Status>(AppPtr)> live_update;
    // Unix milliseconds for the events' stamps.
    std::function<std::int64_t()> now_ms;
    // The loop's ten seconds and the cache load's pause. Must outlive the loop.
    core::Clock* clock = &core::system_clock();
};

// The real operations on the runtime's pool and handle; the loop and the cache
// load's pause on its clock.
RadarStartServices production_radar_start_services(const runtime::Runtime& rt);

// The command's body. The loop runs on `app`'s executor with its own copy of
// the handle.
core::Task<core::Result<std::string>> start_radar_live_updates(std::shared_ptr<shell::AppHandle> app,
                                                               RadarStartServices services);

// Puts every cached mint into the feed's followed-mint sets, then rebuilds
// both sets from the stored metadata (a cached mint without metadata leaves
// them again) through `pool`. Failures are logged, never returned.
core::Task<void> sync_metadata_cache_with_mem_tokens(std::shared_ptr<database_pool::DatabasePool> pool);

// start_radar_live_updates (no arguments) with the given operations.
void register_radar_init_commands(shell::CommandRouter& router, RadarStartServices services);

}  // namespace vexarin::radar
