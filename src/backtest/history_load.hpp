// Loading the stored feed trades for a run: read jobs on the pool's read
// worker, each taking the next `chunk_rows` rows in (mint, time) key order and
// grouping them as it reads them, so that the running agent's other reads wait
// for one chunk at most, never for the whole table.
//
//   auto history = co_await load_history(*pool);   // "Failed to load transactions: {e}"
#pragma once

#include <cstdint>

#include "backtest/history.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::backtest {

inline constexpr std::int64_t LOAD_CHUNK_ROWS = 50'000;

core::Task<core::Result<History>> load_history(database_pool::DatabasePool& pool,
                                               std::int64_t chunk_rows = LOAD_CHUNK_ROWS);

}  // namespace vexarin::backtest
