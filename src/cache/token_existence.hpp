// Whether a token has any stored feed trade: the test the token cache runs
// before it keeps a listed token. One EXISTS probe on the read worker, not a
// read of the token's trades.
#pragma once

#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

// True when raw_transactions holds a row of the mint, asked of the pool's
// read worker. Failures: "Database pool disconnected", "Database operation
// cancelled", or "Get transactions by mint failed: {SQLite's text}".
core::Task<core::Result<bool>> token_has_transactions(database_pool::DatabasePool& pool, std::string mint);

// The same test for several tokens in one request, an answer per mint in
// their order; the first failing probe fails them all, with the same texts.
core::Task<core::Result<std::vector<bool>>> tokens_have_transactions(database_pool::DatabasePool& pool,
                                                                    std::vector<std::string> mints);

}  // namespace vexarin::cache
