// What follows a successful write: the front end and the token cache learn
// about the change. The write worker (and the pool's clear operations) call
// these right after the write; each returns at once and does its work in a
// detached task on the runtime, reaching the database only through the
// pool's queues. Failures are logged at warning level and never reach the
// request's sender.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database_pool {

enum class ClearKind { trades, all_data };

class FollowUps {
public:
    virtual ~FollowUps() = default;
    // A feed trade, token metadata, a cleanup or a clear changed the counts:
    // refresh "database-stats-update".
    virtual void refresh_statistics() = 0;
    // Token metadata was stored: recalculate the token into the cache and
    // announce it ("individual-token-update").
    virtual void sync_token(std::string mint) = 0;
    // A batch of token metadata was stored: rebuild the token cache.
    virtual void rebuild_token_cache() = 0;
    // The mint-list cleanup ran for these mints (every requested mint).
    virtual void tokens_removed_by_mint_list(std::vector<std::string> mints) = 0;
    // The inactive-token cleanup is about to remove these tokens: announce
    // each ("cache-token-removed", reason "token_cleanup_inactive").
    virtual void announce_inactive_removal(const std::vector<std::string>& mints) = 0;
    // The inactive-token cleanup removed these tokens: drop them from the cache.
    virtual void inactive_tokens_removed(std::vector<std::string> mints) = 0;
    // Trades or all data were cleared: refresh the trade lists and analytics.
    virtual void trades_cleared(ClearKind kind) = 0;
};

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
std::shared_ptr<FollowUps> make_write_follow_ups(FollowUpServices services);

}  // namespace vexarin::database_pool
