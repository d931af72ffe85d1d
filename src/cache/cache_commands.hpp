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
//   cache::register_cache_commands(router, runtime);
#pragma once

#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::cache {

// The synchronisation works on the runtime's pool; force_radar_sync finds the
// application object's (owned_pool, with its bounded wait) and emits to the
// runtime's handle.
void register_cache_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::cache
