// What the write worker's removals of tokens share (job.hpp): the follow-ups
// of a removal, used by the cleanup jobs of services/, radar/, trades/ and
// feed/ (services/cleanup_jobs.hpp, radar/token_jobs.hpp, …), and the jobs
// no folder's logic owns: the deletion of one token with everything stored
// about it, and free statements. Each may change any row, so the pool's read
// caches are forgotten around them (the default).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/idle_token_retirement.hpp"
#include "database/mint_list_cleanup.hpp"
#include "database/token_retention.hpp"
#include "database/trade_queries.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/job.hpp"

namespace vexarin::database_pool {

namespace cleanup_jobs {

inline const core::Logger LOG{"vexarin::database_pool::write"};

// After a deletion by mint list: the warning when nothing went, and the
// follow-ups (cache, events) of the removal.
inline void mint_list_removed(JobContext& c, std::vector<std::string> mints, const database::TokenCleanupCounts& counts) {
    if (counts.deleted == 0 && !mints.empty()) {
        LOG.warn("⚠️ [DB-WORKER] WARNING: Expected to delete {} tokens but deleted 0! This indicates a problem.",
                 mints.size());
    }
    // Tokens kept for an open trade or a fresh feed trade stay in the cache
    // as well.
    const auto listed = [](const std::vector<std::string>& kept, const std::string& mint) {
        return std::find(kept.begin(), kept.end(), mint) != kept.end();
    };
    std::erase_if(mints, [&](const std::string& mint) {
        return listed(counts.kept_open, mint) || listed(counts.kept_active, mint);
    });
    if (c.follow_ups) c.follow_ups->tokens_removed_by_mint_list(std::move(mints));
}

inline void refresh_statistics(JobContext& c) {
    if (c.follow_ups) c.follow_ups->refresh_statistics();
}

}  // namespace cleanup_jobs

// Removes the token with everything stored about it.
struct DeleteTokenCompletely {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "DeleteTokenCompletely";
    using Answer = void;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Delete token completely failed: ", database::delete_token_completely(c.db, mint));
    }
};

// Free statements, on the write worker's connection: a statement may write,
// and the reading connection is query-only. One JSON object per row.
struct ExecuteCustomQuery {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ExecuteCustomQuery";
    using Answer = std::vector<core::Json>;
    std::string sql;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Execute custom query in write worker failed: ", c.db.execute_custom_query(sql));
    }
};

}  // namespace vexarin::database_pool
