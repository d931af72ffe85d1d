#include "balances/live_pnl_command.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/wall_clock.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

struct GetPnlSummary {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "GetPnlSummary";
    using Answer = database::PnlSummary;
    core::Result<Answer> run(database_pool::JobContext& c) { return database::pnl_summary(c.db); }
};

core::Task<core::Result<Json>> live_pnl_command(std::shared_ptr<const LivePnlServices> s) {
    auto task = get_live_pnl_stats(*s);
    co_return co_await std::move(task);
}

}  // namespace

core::Task<core::Result<database::PnlSummary>> get_pnl_summary(database_pool::DatabasePool& pool) {
    auto task = pool.request(GetPnlSummary{});
    co_return co_await std::move(task);
}

core::Task<core::Result<Json>> get_live_pnl_stats(const LivePnlServices& services) {
    const std::int64_t now = services.now_millis ? services.now_millis() : core::now_millis();
    // The database first, as every balance command: while the application
    // object is missing or busy the answer is its "not available" error.
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (services.pool) {
        auto lookup = services.pool();
        pool = co_await std::move(lookup);
    }
    if (!pool) co_return core::make_error(std::string(database_pool::DATABASE_NOT_AVAILABLE));
    auto manager = services.manager ? services.manager() : nullptr;
    if (manager) {
        auto computing = manager->get_snapshot();
        auto snapshot = co_await std::move(computing);
        if (!snapshot) co_return snapshot.take_error();
        co_return Json{{"timestamp", now},
                       {"total_pnl", core::json_number(snapshot->total_pnl_sol)},
                       {"total_realized_pnl", core::json_number(snapshot->realized_pnl_sol)},
                       {"total_unrealized_pnl", core::json_number(snapshot->unrealized_pnl_sol)}};
    }
    auto task = get_pnl_summary(*pool);
    auto sums = co_await std::move(task);
    if (!sums) co_return sums.take_error();
    const double realized = sums->realized_pnl();
    co_return Json{{"timestamp", now},
                   {"total_pnl", core::json_number(realized + sums->unrealized_pnl)},
                   {"total_realized_pnl", core::json_number(realized)},
                   {"total_unrealized_pnl", core::json_number(sums->unrealized_pnl)}};
}

void register_live_pnl_command(shell::CommandRouter& router, LivePnlServices services) {
    auto s = std::make_shared<const LivePnlServices>(std::move(services));
    router.add_async("get_live_pnl_stats", [s] { return live_pnl_command(s); });
}

}  // namespace vexarin::balances
