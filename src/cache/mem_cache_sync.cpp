// The token cache's walks that ask the database: the listing that drops
// tokens without stored trades, and the forced synchronisation. Both copy the
// list of mints first and probe the database after the copy's lock is gone,
// so the feed's inserts never wait behind a walk, and they probe a hundred
// tokens per read.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "cache/score_order.hpp"
#include "cache/token_existence.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::mem_cache"};

// Tokens tested in one read of the listing.
constexpr std::size_t kProbeBatch = 100;


}  // namespace

core::Task<std::vector<model::LiveTokenData>> get_all_cached_tokens_mem(std::shared_ptr<database_pool::DatabasePool> pool) {
    const std::vector<std::string> mints = listed_mints();
    std::vector<model::LiveTokenData> tokens;
    tokens.reserve(mints.size());

    if (!pool) {
        LOG.warn("⚠️ [CACHE-SYNC] Database pool not available, returning all cached tokens without validation");
        for (const auto& mint : mints) {
            auto record = get_cached_token_mem(mint);
            if (record) tokens.push_back(std::move(*record));
        }
        sort_by_score(tokens);
        co_return tokens;
    }

    // The tokens are tested a batch at a time, each batch one read: a
    // thousand cached tokens cost a few reads, not a thousand round trips
    // through the read worker, and a batch holds that worker well under a
    // millisecond, so the reads the feed waits for pass between two batches.
    std::vector<std::string> orphans;
    std::vector<std::string> batch;
    std::vector<model::LiveTokenData> records;
    for (std::size_t next = 0; next < mints.size();) {
        batch.clear();
        records.clear();
        for (; next < mints.size() && batch.size() < kProbeBatch; ++next) {
            auto record = get_cached_token_mem(mints[next]);
            if (!record) continue;  // invalidated or evicted: listed, but nothing to show
            batch.push_back(mints[next]);
            records.push_back(std::move(*record));
        }
        if (batch.empty()) continue;
        auto probe = tokens_have_transactions(*pool, batch);
        auto stored = co_await std::move(probe);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::string& mint = batch[i];
            if (!stored) {
                LOG.warn("⚠️ [CACHE-SYNC] Failed to check DB for token {}: {}", core::short_id(mint), stored.error());
                tokens.push_back(std::move(records[i]));
            } else if ((*stored)[i]) {
                tokens.push_back(std::move(records[i]));
            } else {
                LOG.warn("🧹 [CACHE-SYNC] Token {} in cache but no DB transactions - will be removed",
                         core::short_id(mint));
                orphans.push_back(mint);
            }
        }
    }

    if (!orphans.empty()) {
        LOG.info("🧹 [CACHE-SYNC] Removing {} orphaned tokens from cache", orphans.size());
        for (const auto& mint : orphans) remove_from_mem_cache(mint);
    }
    sort_by_score(tokens);
    co_return tokens;
}

core::Task<core::Result<std::size_t>> force_cache_db_sync(std::shared_ptr<database_pool::DatabasePool> pool) {
    LOG.info("🔄 [CACHE-SYNC] Starting forced cache-database synchronization");
    if (!pool) co_return core::Result<std::size_t>::failure(std::string(database_pool::POOL_NOT_AVAILABLE));

    // Mints listed after this copy wait for the next pass.
    const std::vector<std::string> mints = listed_mints();
    std::size_t removed = 0;
    for (std::size_t from = 0; from < mints.size(); from += kProbeBatch) {
        const std::size_t to = std::min(mints.size(), from + kProbeBatch);
        std::vector<std::string> batch(mints.begin() + static_cast<std::ptrdiff_t>(from),
                                       mints.begin() + static_cast<std::ptrdiff_t>(to));
        auto probe = tokens_have_transactions(*pool, batch);
        auto stored = co_await std::move(probe);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::string& mint = batch[i];
            if (!stored) {
                LOG.warn("⚠️ [CACHE-SYNC] Error checking token {}: {}", core::short_id(mint), stored.error());
                continue;
            }
            if ((*stored)[i]) continue;
            LOG.warn("🧹 [CACHE-SYNC] Removing orphaned token {} (no DB transactions)", core::short_id(mint));
            // Whether or not an entry is still cached, the mint leaves the list.
            remove_from_mem_cache(mint);
            ++removed;
        }
    }
    co_return removed;
}

}  // namespace vexarin::cache
