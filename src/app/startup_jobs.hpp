// The start's sweeps on the write worker (database_pool/job.hpp): the tokens
// stored without any feed trade and the trades an earlier run left open. Each
// may change any row, so the pool's read caches are forgotten around them.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/token_gone_closes.hpp"
#include "database/token_retention.hpp"
#include "database_pool/job.hpp"

namespace vexarin::app::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct CleanupTokensWithoutHistoryOnStartup {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupTokensWithoutHistoryOnStartup";
    using Answer = std::uint64_t;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Cleanup tokens without history on startup failed: ",
                                database::cleanup_tokens_without_history_on_startup(c.db));
    }
};

// Sweeps trades left open by an earlier run.
struct CleanupOrphanedTradesAtStartup {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CleanupOrphanedTradesAtStartup";
    using Answer = database::OrphanedTradesSweep;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Cleanup orphaned trades failed: ", database::cleanup_orphaned_trades_at_startup(c.db));
    }
};

}  // namespace vexarin::app::jobs
