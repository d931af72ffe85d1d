// The count of closed trades the trade view announces, read on the read worker
// (database_pool/job.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "database/trade_queries.hpp"
#include "database_pool/job.hpp"

namespace vexarin::balances::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct GetClosedTradesCount {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetClosedTradesCount";
    using Answer = std::int64_t;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get closed trades count failed: ",
                                database::get_closed_trades_count_filtered(c.db, std::nullopt));
    }
};

}  // namespace vexarin::balances::jobs
