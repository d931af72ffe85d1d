/*
 * Each clear hands one job to the pool, waits for its answer and, on success only, tells the
 * pool's follow-ups which kind of clear it was before it returns that answer.
 */
#include "trades/clear_operations.hpp"

#include <utility>

#include "database_pool/follow_ups.hpp"
#include "database_pool/pool.hpp"
#include "trades/clear_jobs.hpp"

namespace vexarin::trades {

using database_pool::ClearKind;
using database_pool::DatabasePool;
using jobs::ClearAllData;
using jobs::ClearTrades;

namespace {

void announce_clear(DatabasePool& pool, ClearKind kind) {
    // The follow-ups may be unset; the clear then ends without an announcement.
    if (const auto& follow_ups = pool.services().follow_ups) follow_ups->trades_cleared(kind);
}

}  // namespace

// The pool is used again after the wait, so it must outlive the task.
core::Task<core::Result<database::ClearedTrades>> clear_trades(DatabasePool& pool) {
    auto task = pool.request(ClearTrades{});
    auto cleared = co_await std::move(task);
    if (cleared) announce_clear(pool, ClearKind::trades);
    co_return cleared;
}

core::Task<core::Result<std::uint64_t>> clear_all_data(DatabasePool& pool) {
    auto task = pool.request(ClearAllData{});
    auto cleared = co_await std::move(task);
    if (cleared) announce_clear(pool, ClearKind::all_data);
    co_return cleared;
}

}  // namespace vexarin::trades
