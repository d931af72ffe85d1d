// The trade closes and sales on the write worker (database_pool/job.hpp). None
// changes a row the read caches hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/take_profit_steps.hpp"
#include "database/trade_closing.hpp"
#include "database_pool/job.hpp"

namespace vexarin::trades::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

// The write worker's log lines keep the worker's target.
inline const core::Logger WRITE_LOG{"vexarin::database_pool::write"};

// Runs one sale step against the database. Success carries no value; an error gets this job's
// prefix.
struct ExecuteTakeProfitStep {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ExecuteTakeProfitStep";
    // A job that changes rows the read caches hold must leave this flag out, as ClearAllData does.
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    database::StepSale sale;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Execute take profit step failed: ", database::execute_trade_step(c.db, sale));
    }
};

// Logs before and after the close, so it handles both outcomes itself and builds the error text by
// hand, where the other two jobs leave that to prefixed.
struct CloseTrade {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CloseTrade";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    database::SaleClose sale;
    core::Result<Answer> run(JobContext& c) {
        // A reference into the job's own sale, which answered reads again later; run must not move
        // the sale away.
        const std::string& trade_id = sale.trade_id;
        WRITE_LOG.debug("🔄 Processing CloseTrade for trade_id: {}", trade_id);
        auto closed = database::close_trade_sync_with_fees(c.db, sale);
        if (closed) {
            WRITE_LOG.debug("✅ Successfully closed trade: {}", trade_id);
            return {};
        }
        WRITE_LOG.error("❌ Failed to close trade {}: {}", trade_id, closed.error());
        // The error kind travels with the new text, so a caller can still tell kinds of failure
        // apart.
        return core::Status::failure(fmt::format("Close trade failed: {}", closed.error()), closed.error_kind());
    }
    // Speaks up only when the reply did not reach the requester. The close itself may have
    // succeeded, so the log line carries the outcome that would otherwise be lost.
    void answered(bool delivered, const core::Status& reply) {
        if (delivered) return;
        // A success shows as Ok(()), a failure with the text "busy" as Err("busy").
        std::string shown = reply ? "Ok(())" : fmt::format("Err(\"{}\")", reply.error());
        WRITE_LOG.error("💥 Failed to send CloseTrade reply for {}: {}", sale.trade_id, shown);
    }
};

// Closed with the reason "Manual Close (User Action)"; answers the number of
// trades closed.
struct CloseTradeById {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CloseTradeById";
    static constexpr bool keeps_read_caches = true;
    // Fixed in the job, so the requester gives the trade, price and date but cannot set another
    // reason.
    static constexpr std::string_view kManualCloseReason = "Manual Close (User Action)";
    using Answer = std::uint64_t;
    std::string trade_id;
    double sell_price = 0.0;
    std::int64_t close_date = 0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Close trade failed: ", database::close_trade_by_id_with_reason(
                                                            c.db, trade_id, sell_price, close_date, kManualCloseReason));
    }
};

}  // namespace vexarin::trades::jobs
