// The periodic cleanup's requests to the database pool (database_pool/job.hpp):
// the retention of old feed trades, the removal of the tokens it chose and the
// reads it chooses them by. The removals may change any row, so the pool's read
// caches are forgotten around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "database/mint_list_cleanup.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_retention.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/job.hpp"

namespace vexarin::services::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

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
        database_pool::cleanup_jobs::LOG.info("ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only");
        return Answer{};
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
            database_pool::cleanup_jobs::LOG.warn("❌ [DB-WORKER] Mint-based cleanup failed: {}", counts.error());
        } else {
            database_pool::cleanup_jobs::mint_list_removed(c, mints, *counts);
        }
        return prefixed<Answer>("Cleanup by mint list failed: ", std::move(counts));
    }
};

// (first, last) trade time of the mint; nothing without trades.
struct GetTokenTransactionTimestamps {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTokenTransactionTimestamps";
    using Answer = std::optional<std::pair<std::int64_t, std::int64_t>>;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get token transaction timestamps failed: ",
                                database::get_token_transaction_timestamps(c.db, mint));
    }
};

}  // namespace vexarin::services::jobs
