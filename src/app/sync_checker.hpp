// The cache-to-database consistency checker: every 120 s it compares the
// number of stored tokens with the number of entries in the token cache and
// reports the result to the front end ("cache-db-sync-status", and the
// moderate or critical mismatch events), with a warning in the log when the
// two drift apart. It only observes: it changes neither the cache nor the
// database.
//
//   spawn_cache_db_sync_checker(runtime);   // once per process, from the start
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::app {

inline constexpr std::chrono::seconds kSyncCheckPeriod{120};
inline constexpr std::chrono::seconds kSyncCheckTimeLimit{5};

// Where one check reads its counts and sends its events.
struct SyncCheckServices {
    // The number of stored tokens; nullopt while no database pool is registered.
    std::function<core::Task<std::optional<core::Result<std::int64_t>>>()> db_token_count;
    // The token cache's statistics object (its "entry_count" is the cache count).
    std::function<core::Json()> cache_stats;
    // The application handle, or null: the events are then skipped.
    std::function<runtime::AppHandlePtr()> app_handle;
    std::function<std::int64_t()> now_millis;
    // Paces the checks and their time limit; outlives the checker.
    core::Clock* clock = &core::system_clock();
};

// The registered pool's token statistics, the process-wide token cache, the
// runtime's handle, clock and wall time.
SyncCheckServices production_sync_check_services(const runtime::Runtime& rt);

// One check: reads both counts, logs a drift and sends the events. Success
// also when no pool is registered yet (nothing is read or sent); "DB stats
// error: {e}" when the stored count cannot be read.
core::Task<core::Status> verify_cache_db_sync(const SyncCheckServices& services);

// The loop: a check at once and then every 120 s (missed ticks skipped), each
// abandoned after 5 s. Never returns.
core::Task<void> start_cache_db_sync_checker(SyncCheckServices services);

// Spawns the loop on the runtime's executor with the production services,
// once per process: a later call (a second start of the application object)
// does nothing and answers false.
bool spawn_cache_db_sync_checker(const runtime::Runtime& rt);

}  // namespace vexarin::app
