// The front end's commands on the token cache:
//   get_cache_stats                 the cache's statistics object
//   force_cache_db_synchronization  drops cached tokens without stored trades;
//                                   "Cache-DB sync complete: removed {n} orphaned tokens"
//                                   or "Cache-DB sync failed: {e}"
//   force_radar_sync                emits "cache-force-refresh" with the number of
//                                   stored tokens and answers that number; changes
//                                   nothing. "App not initialized" without a pool,
//                                   "Failed to force radar sync: {e}" when the read fails.
//
//   cache::register_cache_commands(router);
#pragma once

#include "core/clock.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::cache {

// `clock` measures force_radar_sync's bounded wait for the application object.
void register_cache_commands(shell::CommandRouter& router, core::Clock& clock = core::system_clock());

}  // namespace vexarin::cache
