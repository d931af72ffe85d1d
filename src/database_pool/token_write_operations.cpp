/*
 * Sends feed inserts to the pool as jobs and hands back either their outcome or a reply to await
 * later; the job owns the moved record, so the caller keeps nothing alive.
 */
#include "database_pool/token_write_operations.hpp"

#include <utility>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "events/trade_events.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"

namespace vexarin::database_pool {

core::Task<core::Status> insert_token_metadata(DatabasePool& pool, model::TokenMetadata metadata) {
    auto task = pool.request(InsertTokenMetadata{std::move(metadata)});
    co_return co_await std::move(task);
}

core::Task<QueuedReply<void>> queue_raw_transaction(DatabasePool& pool, model::RawTransaction transaction) {
    return pool.queue_request(InsertRawTransaction{std::move(transaction)});
}

core::Task<core::Status> insert_raw_transaction(DatabasePool& pool, model::RawTransaction transaction) {
    // Two waits in turn: the first for a place in the queue, the second for the worker's answer.
    auto queuing = queue_raw_transaction(pool, std::move(transaction));
    QueuedReply<void> queued = co_await std::move(queuing);
    co_return co_await queued.result();
}

}  // namespace vexarin::database_pool
