// The radar's requests to the database pool (database_pool/job.hpp): the live
// token rows it shows and the retirement of the tokens it lets go. The
// removals may change any row, so the pool's read caches are forgotten around
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "database/idle_token_retirement.hpp"
#include "database/live_token_assembly.hpp"
#include "database/token_retention.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/job.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::radar::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct GetLiveTokensData {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetLiveTokensData";
    using Answer = std::vector<model::LiveTokenData>;
    std::optional<double> sol_usd_price;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get live tokens data failed: ",
                                database::get_live_tokens_data_with_sol_price(c.db, sol_usd_price));
    }
};

struct CleanupToBestTokens {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupToBestTokens";
    using Answer = database::TokenCleanupCounts;
    std::uint64_t keep = 0;
    core::Result<Answer> run(JobContext& c) {
        auto counts = database::cleanup_to_best_tokens(c.db, keep);
        if (!counts) database_pool::cleanup_jobs::LOG.warn("❌ [DB-WORKER] Cleanup failed: {}", counts.error());
        if (counts) database_pool::cleanup_jobs::refresh_statistics(c);
        return prefixed<Answer>("Cleanup to best tokens failed: ", std::move(counts));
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
            database_pool::cleanup_jobs::LOG.warn("❌ [DB-WORKER] Mint-based cleanup failed: {}", retired.error());
        } else if (!retired->kept) {
            database_pool::cleanup_jobs::mint_list_removed(c, {mint}, retired->counts);
        }
        return prefixed<Answer>("Cleanup by mint list failed: ", std::move(retired));
    }
};

}  // namespace vexarin::radar::jobs
