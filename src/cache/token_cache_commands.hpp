// The front end's commands on the token cache's contents:
//   force_recalculate_token {mint}  rebuilds the token from its stored trades,
//                                   logs it and discards it (the cache stays as
//                                   it was); "Token {mint} recalculated
//                                   successfully" or "Failed to recalculate
//                                   token: {e}"
//   get_live_tokens_data            every cached token; an empty (or unreadable)
//                                   cache is filled by a full scan first, then
//                                   read again. "Cache initialization failed:
//                                   {e}", or "Cache init failed AND fallback
//                                   failed: {e}" when the scan failed too
//   intelligent_token_cleanup       the switched-off cleanup's zero counts with
//                                   a message; bounded to 120 s ("Intelligent
//                                   cleanup operation timed out after 2 minutes")
//
//   cache::register_token_cache_commands(router, services);
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cache/intelligent_cleanup.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::cache {

inline constexpr std::chrono::seconds kIntelligentCleanupLimit{120};

// What the commands reach. Each function returns a task that owns its
// arguments.
// Every cached token (reloading an empty cache), or an error text.
using CachedTokensRead = std::function<core::Task<core::Result<std::vector<model::LiveTokenData>>>()>;

struct TokenCacheCommandServices {
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // Every cached token (reloading an empty cache), or an error text.
    CachedTokensRead cached_tokens;
    // The full scan of the database into the token cache.
    std::function<core::Task<core::Status>()> scan;
    // The intelligent cleanup.
    std::function<core::Task<CleanupResult>()> cleanup;
    // Measures the cleanup's time limit.
    core::Clock* clock = &core::system_clock();
};

// The token rebuild and the cache load on the runtime's pool, the
// switched-off cleanup timed on the runtime's clock, and `cached_tokens`: the
// radar's cached-token read, which app/ plugs in (the radar sits above the
// cache).
TokenCacheCommandServices production_token_cache_command_services(const runtime::Runtime& rt,
                                                                   CachedTokensRead cached_tokens);

void register_token_cache_commands(shell::CommandRouter& router, TokenCacheCommandServices services);

}  // namespace vexarin::cache
