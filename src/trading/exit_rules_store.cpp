#include "trading/exit_rules_store.hpp"

#include <string_view>
#include <utility>

#include "database/trade_updates.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::trading {
namespace {

using database_pool::JobContext;
using database_pool::Worker;

// Sent by every engine on every price update that sells nothing: a plain
// write that joins the group commit of the writes queued beside it.
struct UpdateTradeCurrentPrice {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateTradeCurrentPrice";
    static constexpr bool keeps_read_caches = true;
    static constexpr bool groupable = true;
    using Answer = void;
    std::string trade_id;
    double price = 0.0;
    double change_pct = 0.0;
    // The engine keeps these figures on its copy of the trade itself: they
    // do not make the copy stale.
    database_pool::TradeRowVersions* trade_rows = nullptr;
    core::Result<Answer> run(JobContext& c) { return answer(write(c.db)); }
    core::Status write(database::Database& db) {
        const database_pool::TradeRowVersions::LiveFiguresOnly figures(trade_rows);
        auto changed = database::update_trade_current_price(db, trade_id, price, change_pct);
        if (!changed) return core::Status::failure(changed.error());
        return core::Status::success();
    }
    core::Result<Answer> answer(core::Status outcome) { return database_pool::prefixed<void>("", std::move(outcome)); }
};

}  // namespace

core::Task<core::Status> update_trade_current_price_in_db(database_pool::DatabasePool& pool, std::string trade_id,
                                                          double price, double change_pct) {
    UpdateTradeCurrentPrice job{std::move(trade_id), price, change_pct, &pool.open_trade_mints().trade_rows()};
    co_return co_await pool.request(std::move(job));
}

}  // namespace vexarin::trading
