// The database requests of the feed's message handling that have no pool
// operation of their own: the four write requests a trade or migration sends
// straight to the write worker, and whether a feed trade is already stored.
//
// Failures carry the pool's texts: "Database pool disconnected", "Database
// operation cancelled", or the worker's "{operation} failed: {e}".
#pragma once

#include <cstdint>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/queued_reply.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::feed {

core::Task<core::Status> update_dev_initial_buy(database_pool::DatabasePool& pool, std::string mint, double amount);
core::Task<core::Status> update_initial_bonding_curve_supply(database_pool::DatabasePool& pool, std::string mint,
                                                             double supply);
// Sets the row's creation block only while it is still unset.
core::Task<core::Status> set_creation_block(database_pool::DatabasePool& pool, std::string mint, std::int64_t block);
core::Task<core::Status> calculate_bundle_count(database_pool::DatabasePool& pool, std::string mint);
// The two block requests of a trade queued back to back (the count runs
// after the creation block is set), their replies awaited later.
struct QueuedBlockFacts {
    database_pool::QueuedReply<void> creation_block;
    database_pool::QueuedReply<void> bundle_count;
};
core::Task<QueuedBlockFacts> queue_block_facts(database_pool::DatabasePool& pool, std::string mint,
                                               std::int64_t block);

// Whether a feed trade with this signature is stored (read worker).
core::Task<core::Result<bool>> is_feed_trade_stored(database_pool::DatabasePool& pool, std::string signature);

}  // namespace vexarin::feed
