#include "trades/clear_operations.hpp"

#include <utility>

#include "database_pool/follow_ups.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::trades {

using database_pool::Channel;
using database_pool::ClearAllData;
using database_pool::ClearKind;
using database_pool::ClearTrades;
using database_pool::DatabasePool;
using database_pool::Reply;

namespace {

void announce_clear(DatabasePool& pool, ClearKind kind) {
    if (const auto& follow_ups = pool.services().follow_ups) follow_ups->trades_cleared(kind);
}

}  // namespace

core::Task<core::Result<database::ClearedTrades>> clear_trades(DatabasePool& pool) {
    auto make = [](Reply<database::ClearedTrades> reply) { return ClearTrades{std::move(reply)}; };
    auto task = pool.request<database::ClearedTrades>(Channel::write, std::move(make));
    auto cleared = co_await std::move(task);
    if (cleared) announce_clear(pool, ClearKind::trades);
    co_return cleared;
}

core::Task<core::Result<std::uint64_t>> clear_all_data(DatabasePool& pool) {
    auto make = [](Reply<std::uint64_t> reply) { return ClearAllData{std::move(reply)}; };
    auto task = pool.request<std::uint64_t>(Channel::write, std::move(make));
    auto cleared = co_await std::move(task);
    if (cleared) announce_clear(pool, ClearKind::all_data);
    co_return cleared;
}

}  // namespace vexarin::trades
