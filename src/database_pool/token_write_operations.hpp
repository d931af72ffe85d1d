// The token writes of the live feed and the cleanups.
//
//   co_await database_pool::insert_token_metadata(*pool, std::move(metadata));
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

core::Task<core::Status> insert_token_metadata(DatabasePool& pool, model::TokenMetadata metadata);
core::Task<core::Status> insert_raw_transaction(DatabasePool& pool, model::RawTransaction transaction);
// The same insert queued (waiting for room in a full queue) with its outcome
// awaited later: a feed lane queues its next trade's insert before the
// earlier one is committed. Inserts are written in the order they were queued.
core::Task<QueuedReply<void>> queue_raw_transaction(DatabasePool& pool, model::RawTransaction transaction);
// Removes the tokens in one transaction; a token with an open or partial
// trade at that moment is kept and listed in the answer's kept_open. With
// `quiet_since` (one cut-off per mint, Unix ms: the tokens were chosen as
// quiet), a token with a feed trade stored at or after its cut-off is kept
// too and listed in kept_active.
core::Task<core::Result<database::TokenCleanupCounts>> cleanup_tokens_by_mint_list(
    DatabasePool& pool, std::vector<std::string> mints, std::vector<std::int64_t> quiet_since = {});
// The radar's retirement of one token (see RetireIdleToken): kept when it
// traded at or after since_ms, else removed; one request, one transaction.
// Failures: "Database pool disconnected", "Database operation cancelled",
// "Cleanup by mint list failed: {SQLite's text}".
core::Task<core::Result<database::IdleTokenRetirement>> retire_idle_token(DatabasePool& pool, std::string mint,
                                                                          std::int64_t since_ms);
// Deletes the feed transactions older than `hours` outside the `newest_tokens`
// most recently fetched tokens and the tokens with an open or partial trade;
// the rows deleted ("Cleanup old data failed: …").
core::Task<core::Result<std::uint64_t>> cleanup_old_data(DatabasePool& pool, std::int64_t hours,
                                                         std::int64_t newest_tokens);
// The rule-based selection of the write worker, which is switched off: always
// an empty list.
core::Task<core::Result<std::vector<std::string>>> get_tokens_to_delete_by_rules(DatabasePool& pool);

}  // namespace vexarin::database_pool
