// The deletions of trades on the write worker (database_pool/job.hpp): the
// clear of the trades, of every row, and one trade's deletion. The clear of the
// trades changes no row the read caches hold; the others forget them all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "database/database.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/job.hpp"

namespace vexarin::trades::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct ClearTrades {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ClearTrades";
    static constexpr bool keeps_read_caches = true;
    using Answer = database::ClearedTrades;
    core::Result<Answer> run(JobContext& c) { return prefixed<Answer>("Clear trades failed: ", database::clear_trades(c.db)); }
};

// Answers the number of open and partial real trades kept.
struct ClearAllData {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ClearAllData";
    using Answer = std::uint64_t;
    core::Result<Answer> run(JobContext& c) {
        auto cleared = c.db.clear_all_data();
        if (cleared) database_pool::cleanup_jobs::refresh_statistics(c);
        return prefixed<Answer>("Clear all data failed: ", std::move(cleared));
    }
};

struct DeleteTradeById {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "DeleteTradeById";
    using Answer = std::uint64_t;
    std::string trade_id;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Delete trade failed: ", database::delete_trade_by_id(c.db, trade_id));
    }
};

}  // namespace vexarin::trades::jobs
