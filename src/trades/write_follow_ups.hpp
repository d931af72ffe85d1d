// The write follow-ups of the running system: what the pool's write worker
// starts after a successful write (database_pool::FollowUps), on the
// application handle, the event emitters and the token cache.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "database_pool/follow_ups.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::trades {

// The neighbours the follow-ups reach: the application handle, the event
// emitters and the token cache. Each member may be empty; an empty one is
// skipped as if it had answered success (or "nothing cached").
struct FollowUpServices {
    core::Executor executor;
    // The registered application handle, or null when none is registered.
    std::function<std::shared_ptr<shell::AppHandle>()> app_handle;
    // Reads the token statistics through the pool and emits "database-stats-update".
    std::function<core::Task<core::Status>(std::shared_ptr<shell::AppHandle>)> emit_realtime_database_stats;
    // Emit "trades-update" (and its companions) / "analytics-update".
    std::function<core::Task<core::Status>(std::shared_ptr<shell::AppHandle>)> emit_trades_update;
    std::function<core::Task<core::Status>(std::shared_ptr<shell::AppHandle>)> emit_analytics_update;
    // The token cache: lookup-or-recalculation, full rebuild, removal.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> get_or_calculate_token_mem;
    std::function<core::Task<core::Status>()> initialize_mem_cache_from_db;
    std::function<core::Task<void>(std::string mint)> remove_from_mem_cache;
    // The radar's removal of a list of tokens from the cache, with its events.
    std::function<core::Task<core::Status>(std::vector<std::string> mints)> remove_tokens_from_cache;
    // Paces the statistics refreshes; the system clock when null.
    core::Clock* clock = nullptr;
};

// At most one statistics refresh starts per this period.
inline constexpr std::chrono::seconds STATISTICS_REFRESH_PERIOD{1};

// The follow-ups of the running system, on those neighbours. Statistics
// refreshes are coalesced and paced: at most one runs and at most one waits
// behind it, however many writes ask for one, and refreshes start at most
// once per STATISTICS_REFRESH_PERIOD (the first at once), so a fast feed does
// not recount the whole feed table on the read worker for every few trades.
// The event carries a snapshot of totals, so nothing is lost. The other
// follow-ups run once per write.
std::shared_ptr<database_pool::FollowUps> make_write_follow_ups(FollowUpServices services);

}  // namespace vexarin::trades
