// The front end's reads of the radar:
//
//   get_radar_tokens_v2      every cached token, best score first (an empty
//                            cache is reloaded first); "Failed to get radar tokens V2: {e}"
//   get_token_data_by_mint   {mint}: the cached record of that exact mint, or
//                            null; rebuilt from the database only when the
//                            cache cannot be listed; "Failed to get token data: {e}"
//   get_radar_system_status  {cache, database, system, timestamp}; never fails,
//                            database trouble is reported inside
//   emit_radar_data, request_radar_snapshot, initialize_radar
//                            null, and nothing else (the radar starts with
//                            start_radar_live_updates)
//
//   radar::register_radar_query_commands(router, radar::production_query_services(runtime));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::radar {

// What the query commands reach outside the token cache.
struct QueryServices {
    // Every cached token, as radar::get_cached_tokens answers it.
    std::function<core::Task<core::Result<std::vector<model::LiveTokenData>>>()> cached_tokens;
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
};

// radar::get_cached_tokens, the token rebuild and the runtime's pool.
QueryServices production_query_services(const runtime::Runtime& rt);

core::Task<core::Result<std::vector<model::LiveTokenData>>> get_radar_tokens_v2(QueryServices services);

core::Task<core::Result<std::optional<model::LiveTokenData>>> get_token_data_by_mint(std::string mint,
                                                                                         QueryServices services);

core::Task<core::Json> get_radar_system_status(QueryServices services);

void register_radar_query_commands(shell::CommandRouter& router, QueryServices services);

}  // namespace vexarin::radar
