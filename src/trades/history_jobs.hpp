// The trade list's reads on the read worker (database_pool/job.hpp): pages and
// counts of closed trades, statistics of one mode and the newest feed trades.
// Each answers the store's value or "{prefix}{error}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/raw_transaction_store.hpp"
#include "database/trade_queries.hpp"
#include "database/trade_stats.hpp"
#include "database_pool/job.hpp"
#include "model/token_records.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"

namespace vexarin::trades::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

// Statistics of the trades of one mode. run receives nothing but the job context, so what the
// query needs must be a field here; the mode is held by value and does not depend on the
// requesting coroutine's copy.
struct GetTradeStatsByMode {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTradeStatsByMode";
    using Answer = model::TradeStats;
    std::string mode;
    core::Result<Answer> run(JobContext& c) {
        // The prefix goes in front of the store's error text only; a successful answer passes
        // through prefixed with its value.
        return prefixed<Answer>("Get trade stats by mode failed: ", database::get_trade_stats_filtered(c.db, mode));
    }
};

// One page of closed trades, newest close first; pages count from 0.
struct GetClosedTradesPaginated {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetClosedTradesPaginated";
    using Answer = std::vector<model::TradeRecord>;
    // Both numbers are unsigned here, while the store works with signed 64-bit integers. The job
    // does no range check of its own, so whoever builds it must keep page, page_size and their
    // product within that range.
    std::uint64_t page = 0;
    std::uint64_t page_size = 0;
    core::Result<Answer> run(JobContext& c) {
        // The nullopt stands where the by-mode job passes its mode: no filter, so closed trades of
        // every mode share the pages.
        return prefixed<Answer>("Get closed trades paginated failed: ",
                                database::get_closed_trades_paginated_filtered(c.db, page, page_size, std::nullopt));
    }
};

// The same page query narrowed to one mode. With page 2 and page_size 50 the 100 newest closed
// trades of that mode are skipped and the next 50 at most are answered.
struct GetClosedTradesPaginatedByMode {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetClosedTradesPaginatedByMode";
    using Answer = std::vector<model::TradeRecord>;
    // Callers fill this job by position, and page and page_size have the same type, so swapping
    // the two fields would still compile and silently ask for another page.
    std::uint64_t page = 0;
    std::uint64_t page_size = 0;
    std::string mode;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get closed trades paginated by mode failed: ",
                                database::get_closed_trades_paginated_filtered(c.db, page, page_size, mode));
    }
};

// Counts closed trades under the same kind of mode filter as the page job above, so the two fit
// together: a count of 250 with 100 trades a page means pages 0 to 2.
struct GetClosedTradesCountByMode {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetClosedTradesCountByMode";
    using Answer = std::int64_t;
    std::string mode;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get closed trades count by mode failed: ",
                                database::get_closed_trades_count_filtered(c.db, mode));
    }
};

// At most `limit` feed trades of every mint, newest first.
struct GetRecentTransactions {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetRecentTransactions";
    using Answer = std::vector<model::RawTransaction>;
    // Must fit a signed 64-bit integer; recent_transactions checks this with check_limit before it
    // builds the job.
    std::uint64_t limit = 0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get recent transactions failed: ", database::get_recent_transactions(c.db, limit));
    }
};

}  // namespace vexarin::trades::jobs
