// What follows a successful write: the front end and the token cache learn
// about the change. The write worker (and the trade layer's clear operations)
// call these right after the write; each returns at once and does its work in
// a detached task on the runtime, reaching the database only through the
// pool's queues. Failures are logged at warning level and never reach the
// request's sender. The running system's follow-ups come from the trade
// layer; app/ hands them to the pool in PoolServices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"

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

}  // namespace vexarin::database_pool
