// The database request of the feed's message handling that has no pool
// operation of its own: a migration's write of the token's initial
// bonding-curve supply, sent straight to the write worker. A trade's requests
// are the pool's (database_pool/token_write_operations.hpp for the insert,
// database_pool/feed_trade_operations.hpp for a developer's trade and a
// trade's block facts).
//
// Failures carry the pool's texts: "Database pool disconnected", "Database
// operation cancelled", or the worker's "{operation} failed: {e}".
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::feed {

core::Task<core::Status> update_initial_bonding_curve_supply(database_pool::DatabasePool& pool, std::string mint,
                                                             double supply);

}  // namespace vexarin::feed
