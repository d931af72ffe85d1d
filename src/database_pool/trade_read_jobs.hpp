// The read worker's trade jobs (job.hpp): trade lists, counts, statistics.
// Each answers the store's value or "{prefix}{error}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/trade_queries.hpp"
#include "database/trade_stats.hpp"
#include "database_pool/job.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database_pool {

using model::TradeRecord;
using model::TradeStep;
using Trades = std::vector<model::TradeRecord>;
using Mints = std::vector<std::string>;

struct GetTradeStats {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTradeStats";
    using Answer = model::TradeStats;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get trade stats failed: ", database::get_trade_stats_filtered(c.db, std::nullopt));
    }
};

struct GetOpenTradesForToken {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetOpenTradesForToken";
    using Answer = Trades;
    // Held by value, since run() executes later on the worker, when the caller's string may be
    // gone.
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get open trades failed: ", database::get_open_trades_for_token(c.db, mint));
    }
};

// Open and partial trades of every mode.
struct GetAllOpenTrades {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetAllOpenTrades";
    using Answer = Trades;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get all open trades failed: ", database::get_open_trades(c.db));
    }
};

// The same rows under the cache loader's error text.
struct GetOpenTradesForCache {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetOpenTradesForCache";
    using Answer = Trades;
    core::Result<Answer> run(JobContext& c) {
        // Only the prefix differs from GetAllOpenTrades: an error "x" reads "Failed to get open
        // trades: x" here and "Get all open trades failed: x" there.
        return prefixed<Answer>("Failed to get open trades: ", database::get_open_trades(c.db));
    }
};

struct GetOpenTradesCount {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetOpenTradesCount";
    using Answer = std::int32_t;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get open trades count failed: ", database::get_open_trades_count(c.db));
    }
};

// Closed trades, optionally only those closed within `max_age_days`.
struct GetClosedTrades {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetClosedTrades";
    using Answer = Trades;
    std::optional<std::int32_t> max_age_days;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get closed trades failed: ", database::get_closed_trades(c.db, max_age_days));
    }
};

// Open trades of the mint, then its trades closed within 365 days.
struct GetTradesForToken {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTradesForToken";
    using Answer = Trades;
    static constexpr std::int32_t kClosedWithinDays = 365;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        // Both reads run before either result is looked at. When both fail, the caller gets the
        // open trades' error, and one failed read is enough to lose the whole answer: there is no
        // partial list.
        auto open = database::get_open_trades_for_token(c.db, mint);
        // The store call takes no mint, so this loads the closed trades of every mint within the
        // window, and the cost follows all of them rather than this mint's.
        auto closed = database::get_closed_trades(c.db, kClosedWithinDays);
        if (!open) return failed<Answer>("Get open trades failed: ", open.take_error());
        if (!closed) return failed<Answer>("Get closed trades failed: ", closed.take_error());
        Trades trades = std::move(*open);
        // Keeps the store's order within each part. With open trades [A1] and closed [B7, A2, A3],
        // mint A gets [A1, A2, A3]; a mint with no trades gets an empty list, not an error.
        for (auto& t : *closed) {
            if (t.mint == mint) trades.push_back(std::move(t));
        }
        return trades;
    }
};

struct GetTradeById {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTradeById";
    using Answer = std::optional<model::TradeRecord>;
    std::string trade_id;
    core::Result<Answer> run(JobContext& c) {
        // The answer has two layers: a failed read is an error, while nullopt inside a success
        // stands for no such trade.
        return prefixed<Answer>("Get trade by id failed: ", database::get_trade_by_id(c.db, trade_id));
    }
};

// The trade and a separate copy of its steps.
struct GetTradeWithSteps {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTradeWithSteps";
    using Answer = std::optional<std::pair<model::TradeRecord, std::vector<model::TradeStep>>>;
    std::string trade_id;
    core::Result<Answer> run(JobContext& c) {
        auto trade = database::get_trade_by_id(c.db, trade_id);
        if (!trade) return failed<Answer>("Failed to get trade: ", trade.take_error());
        Answer value;
        // An unknown id leaves the value empty, and that is a successful answer; only a failed
        // read takes the error path above.
        if (*trade) {
            // The copy must be taken before the move below, which would otherwise carry the steps
            // away with the trade. The trade in the pair keeps its own steps too, so either list
            // can be changed without touching the other.
            auto steps = (*trade)->steps;
            value.emplace(std::move(**trade), std::move(steps));
        }
        return value;
    }
};

// Open and partial trades (all trades when keep_closed is false) lose their
// indicator fields; no database access.
struct ClearTradeIndicators {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "ClearTradeIndicators";
    using Answer = Trades;
    Trades trades;
    bool keep_closed = true;
    core::Result<Answer> run(JobContext&) {
        for (auto& t : trades) {
            // With the default, a closed trade keeps both values and a trade of any other status
            // loses them; the list's length and order stay the same.
            if (keep_closed && t.status == model::TradeStatus::closed) continue;
            t.comprehensive_score = 0.0;
            t.macd_signal.reset();
        }
        // Moves the list out of the job, so a second run would have nothing left to work on.
        return std::move(trades);
    }
};

struct ListTrades {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "ListTrades";
    using Answer = Trades;
    core::Result<Answer> run(JobContext& c) { return prefixed<Answer>("List trades failed: ", database::list_trades(c.db)); }
};

}  // namespace vexarin::database_pool
