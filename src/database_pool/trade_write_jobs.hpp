// The write worker's trade jobs (job.hpp): closes, sales, deletions and the
// chain's figures of real buys and sells. None changes a row the read caches
// hold, except the orphan sweep and the deletion, which forget them all.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/take_profit_steps.hpp"
#include "database/token_gone_closes.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/job.hpp"

namespace vexarin::database_pool {

namespace trade_jobs {
inline const core::Logger WRITE_LOG{"vexarin::database_pool::write"};
inline const core::Logger BOXED_LOG{"vexarin::database_pool::boxed_operations"};

inline bool all_finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}
}  // namespace trade_jobs

struct ExecuteTakeProfitStep {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ExecuteTakeProfitStep";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    database::StepSale sale;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Execute take profit step failed: ", database::execute_trade_step(c.db, sale));
    }
};

struct CloseTrade {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CloseTrade";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    database::SaleClose sale;
    core::Result<Answer> run(JobContext& c) {
        const std::string& trade_id = sale.trade_id;
        trade_jobs::WRITE_LOG.debug("🔄 Processing CloseTrade for trade_id: {}", trade_id);
        auto closed = database::close_trade_sync_with_fees(c.db, sale);
        if (closed) {
            trade_jobs::WRITE_LOG.debug("✅ Successfully closed trade: {}", trade_id);
            return {};
        }
        trade_jobs::WRITE_LOG.error("❌ Failed to close trade {}: {}", trade_id, closed.error());
        return core::Status::failure(fmt::format("Close trade failed: {}", closed.error()), closed.error_kind());
    }
    void answered(bool delivered, const core::Status& reply) {
        if (delivered) return;
        std::string shown = reply ? "Ok(())" : fmt::format("Err(\"{}\")", reply.error());
        trade_jobs::WRITE_LOG.error("💥 Failed to send CloseTrade reply for {}: {}", sale.trade_id, shown);
    }
};

// Closed with the reason "Manual Close (User Action)"; answers the number of
// trades closed.
struct CloseTradeById {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CloseTradeById";
    static constexpr bool keeps_read_caches = true;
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

struct ClearTrades {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ClearTrades";
    static constexpr bool keeps_read_caches = true;
    using Answer = database::ClearedTrades;
    core::Result<Answer> run(JobContext& c) { return prefixed<Answer>("Clear trades failed: ", database::clear_trades(c.db)); }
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

struct DeleteTradeById {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "DeleteTradeById";
    using Answer = std::uint64_t;
    std::string trade_id;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Delete trade failed: ", database::delete_trade_by_id(c.db, trade_id));
    }
};

// What the chain says a real buy cost and brought (database::record_real_buy);
// the store's error comes back without a prefix.
struct RecordRealBuy {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "RecordRealBuy";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    std::string signature;
    std::string trade_id;
    double buy_price = 0.0;
    double token_amount = 0.0;
    double amount_sol = 0.0;
    core::Result<Answer> run(JobContext& c) { return noted(record(c)); }
    core::Status record(JobContext& c) {
        if (!trade_jobs::all_finite({buy_price, token_amount, amount_sol})) {
            return core::Status::failure("Real buy data must be finite numbers");
        }
        auto changed = database::record_real_buy(c.db, trade_id, signature, buy_price, token_amount, amount_sol);
        if (!changed) return changed.take_error();
        if (*changed == 0) trade_jobs::BOXED_LOG.warn("⚠️ No trade {} to update with real buy data", trade_id);
        return {};
    }
};

// What the chain says a real sell brought (database::record_real_sell); the
// trade closes with close_date now.
struct RecordRealSell {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "RecordRealSell";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    std::string signature;
    std::string trade_id;
    double sell_price = 0.0;
    double sol_received = 0.0;
    double pnl_pct = 0.0;
    core::Result<Answer> run(JobContext& c) { return noted(record(c)); }
    core::Status record(JobContext& c) {
        if (!trade_jobs::all_finite({sell_price, sol_received, pnl_pct})) {
            return core::Status::failure("Real sell data must be finite numbers");
        }
        const std::int64_t closed_at = core::now_millis();
        auto changed = database::record_real_sell(c.db, trade_id, signature, sell_price, sol_received, pnl_pct, closed_at);
        if (!changed) return changed.take_error();
        if (*changed == 0) trade_jobs::BOXED_LOG.warn("⚠️ No trade {} to update with real sell data", trade_id);
        return {};
    }
};

}  // namespace vexarin::database_pool
