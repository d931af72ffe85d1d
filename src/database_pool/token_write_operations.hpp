// Keeping the in-memory views of open trades in step with the database after
// a trade changes, and the token writes of the live feed and the cleanups.
//
//   co_await database_pool::refresh_trade_views_after_mutation(*pool, pool_neighbours(), mint,
//                                                              "manual close", price);
//
// The trade-cache coupling (update_cache_price, remove_trade_from_cache,
// refresh_trade_views_after_mutation) reaches the trading cache and the front
// end through PoolNeighbours. The token writes go to the write worker, whose
// follow-ups update the token cache and the statistics; they fail with
// "Database pool disconnected", "Database operation cancelled" or the
// worker's own text. Nothing waits with a time limit.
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
#include "database_pool/pool_neighbours.hpp"
#include "database_pool/queued_reply.hpp"

namespace vexarin::database_pool {

class DatabasePool;

// Re-prices every cached open or partial trade of the mint (adding the ones
// not cached yet) and queues their figures for writing. The mint's trades are
// read on every call; a failed read changes nothing and is returned. A price
// that is not positive and finite changes nothing and succeeds.
core::Task<core::Status> update_cache_price(DatabasePool& pool, PoolNeighbours n, std::string mint, double price);

// Announces a stored trade to the front end as closed ("cache-trade-closed",
// with the trade as it is now). Removes nothing, and never fails: an unknown
// trade, a failed read or no application handle announce nothing.
core::Task<void> remove_trade_from_cache(DatabasePool& pool, PoolNeighbours n, std::string trade_id);

// After a trade of `mint` changed: re-prices the cache (when the price is
// positive and finite; a failure is a warning) and, when an application
// handle is registered, refreshes the trade lists and analytics from a
// detached task. `label` names the change in warnings.
core::Task<void> refresh_trade_views_after_mutation(DatabasePool& pool, PoolNeighbours n, std::string mint,
                                                    std::string label, double price);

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
