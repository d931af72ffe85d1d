// The token writes of the live feed and the cleanups.
//
//   co_await database_pool::insert_token_metadata(*pool, std::move(metadata));
//
// They go to the write worker, whose follow-ups update the token cache and
// the statistics; they fail with "Database pool disconnected", "Database
// operation cancelled" or the worker's own text. Nothing waits with a time
// limit.
//
// The cleanups are sent as their jobs (cleanup_jobs.hpp): CleanupTokensByMintList
// removes the tokens in one transaction, keeping (and listing in kept_open) a
// token with an open or partial trade at that moment, and with quiet_since a
// token traded since its cut-off (kept_active); RetireIdleToken is the radar's
// retirement of one token; CleanupOldData deletes the feed transactions older
// than `hours` outside the `newest_tokens` most recently fetched tokens and the
// tokens with an open or partial trade, answering the rows deleted.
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

core::Task<core::Status> insert_token_metadata(DatabasePool& pool, model::TokenMetadata metadata);
core::Task<core::Status> insert_raw_transaction(DatabasePool& pool, model::RawTransaction transaction);
// The same insert queued (waiting for room in a full queue) with its outcome
// awaited later: a feed lane queues its next trade's insert before the
// earlier one is committed. Inserts are written in the order they were queued.
core::Task<QueuedReply<void>> queue_raw_transaction(DatabasePool& pool, model::RawTransaction transaction);

}  // namespace vexarin::database_pool
