// The write worker's trade jobs the pool sends itself (job.hpp): the chain's
// figures of real buys and sells. Neither changes a row the read caches hold.
// The closes live in trades/close_jobs.hpp, the deletions in
// trades/clear_jobs.hpp, the start's sweep of orphaned trades in
// app/startup_jobs.hpp.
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
inline const core::Logger BOXED_LOG{"vexarin::database_pool::boxed_operations"};

inline bool all_finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}
}  // namespace trade_jobs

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
