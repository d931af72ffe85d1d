// Keeping the followed-token sets (followed_tokens.hpp) in line with the
// stored metadata table: the one-off rebuild behind the command
// initialize_anti_spam_cache, and the periodic synchronisation it starts.
//
//   auto rebuilt = co_await feed::initialize_metadata_cache_from_db(runtime);
//   if (rebuilt) feed::spawn_metadata_cache_sync(executor, runtime);  // one per process
//
// Both find the pool through the runtime (Runtime::pool), never waiting for
// a lock. Neither set is touched when a step fails.
#pragma once

#include <chrono>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::feed {

inline constexpr std::chrono::milliseconds POOL_RETRY_PAUSE{100};
inline constexpr int POOL_TRIES = 50;
inline constexpr std::chrono::seconds METADATA_SYNC_PERIOD{300};

// Waits for the runtime's pool (up to 50 looks, 100 ms apart, on its clock), logs how many
// looks failed, reads every metadata row and makes both sets hold exactly
// their mints. Errors: "Database pool not available after 5 seconds - app
// initialization incomplete", "Failed to load metadata cache: {pool error}".
core::Task<core::Status> initialize_metadata_cache_from_db(runtime::Runtime rt);

// One synchronisation through `pool`: removes from each set the mints no longer in the
// metadata table and adds the new ones. Errors: "Database pool not
// available", "Failed to sync cache: {pool error}".
core::Task<core::Status> sync_metadata_cache_with_db(std::shared_ptr<database_pool::DatabasePool> pool);

// The synchronisation with the runtime's pool at once and then every 300 s on
// its clock (missed ticks skipped), for ever; failures are not reported.
// After each synchronisation the creations whose metadata task was deferred
// (deferred_metadata.hpp) are started again.
core::Task<void> run_metadata_cache_sync(runtime::Runtime rt);

// Starts run_metadata_cache_sync detached on `executor`, unless one is already
// running in the process: every caller shares that one task (it only rewrites
// the two sets from the table, so one gives what several would). False when
// it was running already. The mark goes with the task's frame, so a task
// destroyed with its executor lets the next call start a new one.
bool spawn_metadata_cache_sync(const core::Executor& executor, const runtime::Runtime& rt);

// Whether the process's synchronisation task exists.
bool metadata_cache_sync_running();

}  // namespace vexarin::feed
