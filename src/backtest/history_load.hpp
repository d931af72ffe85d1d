// Loading the stored feed trades for a run: one read job on the pool's read
// worker, which groups the rows as it reads them.
//
//   auto history = co_await load_history(*pool);   // "Failed to load transactions: {e}"
#pragma once

#include "backtest/history.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::backtest {

core::Task<core::Result<History>> load_history(database_pool::DatabasePool& pool);

}  // namespace vexarin::backtest
