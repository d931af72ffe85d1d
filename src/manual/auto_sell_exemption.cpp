#include "manual/auto_sell_exemption.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::manual {
namespace {

struct SetAutoSellForbidden {
    static constexpr database_pool::Worker worker = database_pool::Worker::write;
    static constexpr std::string_view name = "SetAutoSellForbidden";
    using Answer = std::uint64_t;
    std::string trade_id;
    bool forbidden = false;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::prefixed<Answer>("Set auto sell forbidden failed: ",
                                               database::set_auto_sell_forbidden(c.db, trade_id, forbidden));
    }
};

}  // namespace

core::Task<core::Status> toggle_auto_sell_forbidden(const database_pool::PoolLookup& lookup, std::string trade_id,
                                                    bool forbidden) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (lookup) {
        auto looking = lookup();
        pool = co_await std::move(looking);
    }
    if (!pool) co_return core::Error{"Database pool not available"};
    auto updating = pool->request(SetAutoSellForbidden{trade_id, forbidden});
    const core::Result<std::uint64_t> changed = co_await std::move(updating);
    if (!changed) co_return core::Error{"Failed to update auto_sell_forbidden: " + changed.error()};
    // The page must not show a flag that nothing stored.
    if (*changed == 0) co_return core::Error{"Trade not found"};
    core::console("🛡️ [TOGGLE-AUTO-SELL] Trade {} auto-sell {} {}", core::log_text(trade_id),
                  forbidden ? "DISABLED" : "ENABLED", forbidden ? "(manual close only)" : "(SL/TP/strategy allowed)");
    co_return core::Status::success();
}

}  // namespace vexarin::manual
