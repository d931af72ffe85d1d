// Reading the windows of many tokens in one request: what the token cache's
// load at start uses instead of one read per token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/trade_windows.hpp"

namespace vexarin::database_pool {

class DatabasePool;

// How many of its newest stored trades the token rebuild reads.
inline constexpr std::uint64_t kRebuildTradeLimit = 5000;

// Visits the newest `limit` trades of every mint on the read worker (the
// visitor runs there, one mint after the other) and answers when all are
// visited. Failures: "Database pool disconnected", "Database operation
// cancelled", "Read trade windows failed: {e}"; a mint whose rows cannot be
// read is reported to visitor.failed and the others still run.
core::Task<core::Status> read_trade_windows(DatabasePool& pool, std::vector<std::string> mints, std::uint64_t limit,
                                            database::TradeWindowVisitor visitor);

// The same for many mints at once, split over a few read-only connections to
// the pool's file opened for this read only (beside the read worker, each on a
// thread of the blocking pool, the file mapped into memory while they read).
// The visitor is called from those threads, every call for one mint from the
// same thread. Mints of a connection that cannot be opened are read by the
// read worker. Same failures as above.
core::Task<core::Status> read_trade_windows_in_bulk(DatabasePool& pool, std::vector<std::string> mints,
                                                    std::uint64_t limit, database::TradeWindowVisitor visitor);

}  // namespace vexarin::database_pool
