// The feed's trade inserts, queued in order (the other token writes and the
// cleanups are sent as their jobs: feed/metadata_jobs.hpp, services/cleanup_jobs.hpp).
//
//   auto queued = database_pool::queue_raw_transaction(*pool, std::move(transaction));
//   auto reply = co_await std::move(queued);
//
// They go to the write worker, whose follow-ups update the token cache and
// the statistics; they fail with "Database pool disconnected", "Database
// operation cancelled" or the worker's own text. Nothing waits with a time
// limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/idle_token_retirement.hpp"
#include "database/raw_transaction_store.hpp"
#include "model/token_records.hpp"
#include "database/token_retention.hpp"
#include "database_pool/queued_reply.hpp"

namespace vexarin::database_pool {

class DatabasePool;

core::Task<core::Status> insert_raw_transaction(DatabasePool& pool, model::RawTransaction transaction);
// The same insert queued (waiting for room in a full queue) with its outcome
// awaited later: a feed lane queues its next trade's insert before the
// earlier one is committed. Inserts are written in the order they were queued.
core::Task<QueuedReply<void>> queue_raw_transaction(DatabasePool& pool, model::RawTransaction transaction);

}  // namespace vexarin::database_pool
