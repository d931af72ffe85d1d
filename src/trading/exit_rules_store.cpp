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

struct UpdateTradeCurrentPrice {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateTradeCurrentPrice";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::uint64_t;
    std::string trade_id;
    double price = 0.0;
    double change_pct = 0.0;
    core::Result<Answer> run(JobContext& c) {
        auto changed = database::update_trade_current_price(c.db, trade_id, price, change_pct);
        if (!changed) return database_pool::failed<Answer>("", changed.error());
        return *changed;
    }
};

}  // namespace

core::Task<core::Result<std::uint64_t>> update_trade_current_price_in_db(database_pool::DatabasePool& pool,
                                                                         std::string trade_id, double price,
                                                                         double change_pct) {
    UpdateTradeCurrentPrice job{std::move(trade_id), price, change_pct};
    co_return co_await pool.request(std::move(job));
}

}  // namespace vexarin::trading
