// Whether a token has any stored feed trade: the test the token cache runs
// before it keeps a listed token. One request to the read worker, an EXISTS
// probe per token, not a read of the token's trades.
#pragma once

#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

// For each mint, in their order, whether raw_transactions holds a row of it,
// asked of the pool's read worker in one request. The first failing probe
// fails them all: "Database pool disconnected", "Database operation
// cancelled", or "Get transactions by mint failed: {SQLite's text}".
core::Task<core::Result<std::vector<bool>>> tokens_have_transactions(database_pool::DatabasePool& pool,
                                                                    std::vector<std::string> mints);

}  // namespace vexarin::cache
