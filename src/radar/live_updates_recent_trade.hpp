// Whether a token has a stored feed trade at or after a moment: the live
// update cycle asks just before it deletes a token, so that a token that
// traded again after the cycle read its lists is not deleted.
#pragma once

#include <cstdint>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::radar {

// True when raw_transactions holds a trade of the mint with a timestamp
// (Unix ms) of at least `since_ms`, asked of the pool's write worker behind
// every trade whose insert was queued before it. Failures: "Database pool
// disconnected", "Database operation cancelled", or "Check recent
// transactions failed: {SQLite's text}".
core::Task<core::Result<bool>> token_traded_since(database_pool::DatabasePool& pool, std::string mint,
                                                  std::int64_t since_ms);

}  // namespace vexarin::radar
