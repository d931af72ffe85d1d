// The write worker's cleanup jobs (job.hpp): token deletions and retention,
// the clear of every row, and free statements. Each may change any row, so
// the pool's read caches are forgotten around them (the default).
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

// DeleteTokenCompletely for a token copied into the archive, refused while a
// stored feed trade of the mint is not among the archived signatures.
struct DeleteArchivedToken {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "DeleteArchivedToken";
    using Answer = void;
    std::string mint;
    std::unordered_set<std::string> archived;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Delete token completely failed: ",
                                database::delete_archived_token(c.db, mint, archived));
    }
};

// Deletes the feed transactions older than `hours` outside the `newest_tokens`
// most recently fetched tokens and the tokens with an open or partial trade;
// the rows deleted.
struct CleanupOldData {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupOldData";
    using Answer = std::uint64_t;
    std::int64_t hours = 0;
    std::int64_t newest_tokens = 0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Cleanup old data failed: ", database::cleanup_old_data(c.db, hours, newest_tokens));
    }
};

// The rules' preview is switched off: periodic cleanup decides alone.
struct GetCleanupPreview {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "GetCleanupPreview";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::vector<std::string>;
    core::Result<Answer> run(JobContext&) {
        cleanup_jobs::LOG.info("ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only");
        return Answer{};
    }
};

struct CleanupToBestTokens {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupToBestTokens";
    using Answer = database::TokenCleanupCounts;
    std::uint64_t keep = 0;
    core::Result<Answer> run(JobContext& c) {
        auto counts = database::cleanup_to_best_tokens(c.db, keep);
        if (!counts) cleanup_jobs::LOG.warn("❌ [DB-WORKER] Cleanup failed: {}", counts.error());
        if (counts) cleanup_jobs::refresh_statistics(c);
        return prefixed<Answer>("Cleanup to best tokens failed: ", std::move(counts));
    }
};

// Removes the tokens in one transaction; a token with an open or partial
// trade at that moment is kept and listed in the answer's kept_open.
// With `quiet_since` (one cut-off per mint, Unix ms) the tokens were chosen as
// quiet: one with a feed trade stored at or after its cut-off stays
// (database::cleanup_quiet_tokens); without, database::cleanup_tokens_by_mint_list.
struct CleanupTokensByMintList {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupTokensByMintList";
    using Answer = database::TokenCleanupCounts;
    std::vector<std::string> mints;
    std::vector<std::int64_t> quiet_since;
    core::Result<Answer> run(JobContext& c) {
        auto counts = quiet_since.empty() ? database::cleanup_tokens_by_mint_list(c.db, mints)
                                          : database::cleanup_quiet_tokens(c.db, mints, quiet_since);
        if (!counts) {
            cleanup_jobs::LOG.warn("❌ [DB-WORKER] Mint-based cleanup failed: {}", counts.error());
        } else {
            cleanup_jobs::mint_list_removed(c, mints, *counts);
        }
        return prefixed<Answer>("Cleanup by mint list failed: ", std::move(counts));
    }
};

// The radar's retirement of a token that fell out of its window: kept when a
// feed trade of the mint is stored at or after since_ms (Unix ms), else
// removed as by CleanupTokensByMintList, both in one transaction. Behind
// every feed trade whose insert was queued before it.
struct RetireIdleToken {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "RetireIdleToken";
    using Answer = database::IdleTokenRetirement;
    std::string mint;
    std::int64_t since_ms = 0;
    core::Result<Answer> run(JobContext& c) {
        auto retired = database::retire_idle_token(c.db, mint, since_ms);
        if (!retired) {
            cleanup_jobs::LOG.warn("❌ [DB-WORKER] Mint-based cleanup failed: {}", retired.error());
        } else if (!retired->kept) {
            cleanup_jobs::mint_list_removed(c, {mint}, retired->counts);
        }
        return prefixed<Answer>("Cleanup by mint list failed: ", std::move(retired));
    }
};

struct CleanupTokensWithoutHistoryOnStartup {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupTokensWithoutHistoryOnStartup";
    using Answer = std::uint64_t;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Cleanup tokens without history on startup failed: ",
                                database::cleanup_tokens_without_history_on_startup(c.db));
    }
};

// Answers the number of open and partial real trades kept.
struct ClearAllData {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ClearAllData";
    using Answer = std::uint64_t;
    core::Result<Answer> run(JobContext& c) {
        auto cleared = c.db.clear_all_data();
        if (cleared) cleanup_jobs::refresh_statistics(c);
        return prefixed<Answer>("Clear all data failed: ", std::move(cleared));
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
