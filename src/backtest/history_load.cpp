#include "backtest/history_load.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "database/backtest_reads.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::backtest {
namespace {

struct LoadHistoryChunk {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "LoadHistoryChunk";
    using Answer = std::optional<database::FeedTradeKey>;
    // Shared with the loading task: a job still queued when that task is gone
    // fills a builder nobody reads, never a freed one.
    std::shared_ptr<HistoryBuilder> builder;
    std::optional<database::FeedTradeKey> after;
    std::int64_t limit = LOAD_CHUNK_ROWS;
    core::Result<Answer> run(database_pool::JobContext& c) {
        HistoryBuilder* b = builder.get();
        return database_pool::noted(database::visit_feed_trades_chunk(
            c.db, after, limit, [b](const database::FeedTradeCells& cells) { b->add(cells); }));
    }
};

}  // namespace

core::Task<core::Result<History>> load_history(database_pool::DatabasePool& pool, std::int64_t chunk_rows) {
    auto builder = std::make_shared<HistoryBuilder>();
    std::optional<database::FeedTradeKey> after;
    const std::int64_t limit = chunk_rows > 0 ? chunk_rows : LOAD_CHUNK_ROWS;
    for (;;) {
        // The task is named: g++ 12 mishandles temporaries inside an awaited expression.
        auto reading = pool.request(LoadHistoryChunk{builder, after, limit});
        auto next = co_await std::move(reading);
        if (!next) co_return core::Result<History>::failure(fmt::format("Failed to load transactions: {}", next.error()));
        if (!*next) break;
        after = std::move(*next);
    }
    co_return std::move(*builder).finish();
}

}  // namespace vexarin::backtest
