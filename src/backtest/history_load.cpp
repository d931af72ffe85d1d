#include "backtest/history_load.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "database/backtest_reads.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::backtest {
namespace {

struct LoadBacktestHistory {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "LoadBacktestHistory";
    using Answer = History;
    core::Result<Answer> run(database_pool::JobContext& c) {
        HistoryBuilder builder;
        auto visited = database::visit_feed_trades_by_mint(
            c.db, [&builder](const database::FeedTradeCells& cells) { builder.add(cells); });
        if (!visited) return database_pool::noted(core::Result<Answer>::failure(visited.error()));
        return std::move(builder).finish();
    }
};

}  // namespace

core::Task<core::Result<History>> load_history(database_pool::DatabasePool& pool) {
    // The task is named: g++ 12 mishandles temporaries inside an awaited expression.
    auto loading = pool.request(LoadBacktestHistory{});
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return core::Result<History>::failure(fmt::format("Failed to load transactions: {}", loaded.error()));
    co_return std::move(loaded).value();
}

}  // namespace vexarin::backtest
