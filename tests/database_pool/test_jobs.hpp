// Jobs only the tests send: store calls the running system makes elsewhere
// (or not yet), sent through a worker so that ordering, grouping and races
// can be shown with them. Each answers as the pool's own jobs do: the value,
// or the store's error behind a fixed prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "database/take_profit_steps.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_opening.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/job.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database_pool::test {

// Reduces the store's list to its length, so that a job can answer with a number in place of the
// rows. An error passes through without a prefix, because prefixed() around the call adds it. An
// empty list is a success that answers 0, and a list of two trades answers 2.
template <typename T>
core::Result<std::uint64_t> count_of(core::Result<std::vector<T>> list) {
    if (!list) return list.take_error();
    return static_cast<std::uint64_t>(list->size());
}

// Answers the trade's id.
struct InsertTradeWithLimitCheck {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "InsertTradeWithLimitCheck";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::string;
    model::TradeRecord trade;
    std::uint64_t max_trades_per_token = 1;
    core::Result<Answer> run(JobContext& c) {
        auto inserted = database::insert_trade_with_limit_check(c.db, trade, max_trades_per_token);
        // Written out instead of going through prefixed(), because the answer is not what the
        // store call returns: on success that value is dropped and the id comes from the job's own
        // trade, so it is the id the sender put in.
        if (!inserted) return failed<Answer>("Insert trade with limit check failed: ", inserted.take_error());
        return trade.id;
    }
};

// Runs on the read worker, so it does not queue behind the writes. A write still waiting in the
// other queue when this runs is not reflected in the amount; a test that needs it there must await
// the write's reply first.
struct CalculateStepSellAmount {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "CalculateStepSellAmount";
    using Answer = double;
    std::string trade_id;
    // Both figures are doubles and the job is a plain aggregate, so swapping these two fields
    // would still compile and silently change what a positional initializer means.
    double sell_percentage = 0.0;
    double multiplier = 1.0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Calculate step sell amount failed: ",
                                database::calculate_step_sell_amount(c.db, trade_id, sell_percentage, multiplier));
    }
};

// Answers the number of trades closed.
struct CloseOpenTradeByMintWithSnapshot {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CloseOpenTradeByMintWithSnapshot";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::uint64_t;
    std::string mint;
    double sell_price = 0.0;
    std::int64_t close_date = 0;
    std::optional<std::string> sell_snapshot;
    core::Result<Answer> run(JobContext& c) {
        // The store call selects by mint, not by trade id, and returns a list, hence count_of
        // inside prefixed(): the rows become a number first, then an error gets its prefix.
        return prefixed<Answer>("Close trade with snapshot failed: ",
                                count_of(database::close_open_trade_by_mint_with_snapshot(c.db, mint, sell_price,
                                                                                          close_date, sell_snapshot)));
    }
};

// Differs from the job above in the reason, handed to the store as the last argument, and in its
// error prefix, which tells the two apart in a failed reply.
struct CloseOpenTradeByMintWithSnapshotAndReason {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CloseOpenTradeByMintWithSnapshotAndReason";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::uint64_t;
    std::string mint;
    double sell_price = 0.0;
    std::int64_t close_date = 0;
    std::optional<std::string> sell_snapshot;
    std::string reason;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Close trade with snapshot and reason failed: ",
                                count_of(database::close_open_trade_by_mint_with_snapshot_and_reason(
                                    c.db, mint, sell_price, close_date, sell_snapshot, reason)));
    }
};

// The store call's own number becomes the answer, so no count_of is needed here.
struct UpdateTradeCurrentPrice {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateTradeCurrentPrice";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::uint64_t;
    std::string trade_id;
    double price = 0.0;
    double change_pct = 0.0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Update trade current price failed: ",
                                database::update_trade_current_price(c.db, trade_id, price, change_pct));
    }
};

}  // namespace vexarin::database_pool::test
