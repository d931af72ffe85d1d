// The front end's repairs of the radar's token cache against the database:
//
//   force_cache_db_sync              drops cached tokens the database no longer
//                                    lists as live ("cache-token-removed" each)
//                                    and rebuilds listed tokens the cache lacks
//                                    ("individual-token-update" each);
//                                    "Sync complete: removed {n} orphaned, added {m} missing"
//   refresh_radar_cache              reloads the cache from the database and
//                                    announces its statistics ("cache-refreshed");
//                                    "Cache refreshed successfully"
//   cleanup_database_to_best_tokens  {targetCount}: the database keeps its best
//                                    tokens, the cache is emptied and reloaded;
//                                    "Smart cleanup completed: {d} tokens deleted, {r} remaining"
//
// Not to be confused with the token cache's own "force_cache_db_synchronization"
// (cache/cache_commands.hpp), which only drops tokens without any stored trade.
//
//   radar::register_radar_maintenance_commands(router, radar::production_maintenance_services(runtime));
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
class CommandRouter;
}  // namespace vexarin::shell

namespace vexarin::radar {

// What the maintenance commands reach outside the token cache.
struct MaintenanceServices {
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // The token cache's full load from the database.
    std::function<core::Task<core::Status>()> reload_cache;
};

// The runtime's pool, the token rebuild and the cache's own full load.
MaintenanceServices production_maintenance_services(const runtime::Runtime& rt);

// Errors: "Database pool not available", "Failed to get DB tokens: {e}".
core::Task<core::Result<std::string>> force_cache_db_sync(std::shared_ptr<shell::AppHandle> app,
                                                          MaintenanceServices services);

// Error: "Failed to initialize Mem cache: {e}".
core::Task<core::Result<std::string>> refresh_radar_cache(std::shared_ptr<shell::AppHandle> app,
                                                          MaintenanceServices services);

// Errors: "Database not available", "Database cleanup failed: {e}".
core::Task<core::Result<std::string>> cleanup_database_to_best_tokens(std::uint64_t target_count,
                                                                      MaintenanceServices services);

void register_radar_maintenance_commands(shell::CommandRouter& router,
                                         MaintenanceServices services);

}  // namespace vexarin::radar
