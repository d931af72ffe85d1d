// Keeping the followed-token sets (followed_tokens.hpp) in line with the
// stored metadata table: the one-off rebuild behind the command
// initialize_anti_spam_cache, and the periodic synchronisation it starts.
//
//   auto rebuilt = co_await feed::initialize_metadata_cache_from_db();
//   if (rebuilt) feed::spawn_metadata_cache_sync(executor);
//
// Both find the pool through the global registry (get_db_pool_clone), never
// waiting for a lock. Neither set is touched when a step fails.
#pragma once

#include <chrono>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::feed {

inline constexpr std::chrono::milliseconds POOL_RETRY_PAUSE{100};
inline constexpr int POOL_TRIES = 50;
inline constexpr std::chrono::seconds METADATA_SYNC_PERIOD{300};

// Waits for the pool (up to 50 looks, 100 ms apart, on `clock`), logs how many
// looks failed, reads every metadata row and makes both sets hold exactly
// their mints. Errors: "Database pool not available after 5 seconds - app
// initialization incomplete", "Failed to load metadata cache: {pool error}".
core::Task<core::Status> initialize_metadata_cache_from_db(core::Clock& clock = core::system_clock());

// One synchronisation: removes from each set the mints no longer in the
// metadata table and adds the new ones. Errors: "Database pool not
// available", "Failed to sync cache: {pool error}".
core::Task<core::Status> sync_metadata_cache_with_db();

// The synchronisation at once and then every 300 s on `clock` (missed ticks
// skipped), for ever; failures are not reported. `clock` must outlive it.
core::Task<void> run_metadata_cache_sync(core::Clock& clock = core::system_clock());

// Starts run_metadata_cache_sync detached on `executor`.
void spawn_metadata_cache_sync(const core::Executor& executor, core::Clock& clock = core::system_clock());

}  // namespace vexarin::feed
