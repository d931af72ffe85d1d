// The token statistics (metadata rows, stored trades, mints traded within the
// last hour and day) as the writing connection keeps them while it writes:
// counting the tables again costs a pass over every stored trade, each time,
// while these figures cost a pass over one small row per mint.
//
// The first call on a connection counts the tables once and keeps the counts
// in its temporary schema, where triggers of that connection on
// raw_transactions and tokens_metadata follow every row it inserts, replaces,
// moves or deletes afterwards (whatever statement does it); being in the
// same transactions as the rows, they are rolled back with them. Whatever
// the kept figures cannot have seen makes the next call count afresh: a
// commit of another connection, a change of the file's schema (a table
// dropped or rebuilt) or of the kept tables and triggers themselves. A
// failure (a table missing) is SQLite's error, nothing is counted instead.
//
// For the connection that writes (the pool's write worker): the figures of
// get_token_stats (raw_transaction_store.hpp), the same fields with the same
// meaning, strict windows included.
#pragma once

#include <cstdint>

#include "core/result.hpp"
#include "model/token_records.hpp"

namespace vexarin::database {

class Database;

core::Result<model::TokenStats> kept_token_stats(Database& db);
core::Result<model::TokenStats> kept_token_stats_at(Database& db, std::int64_t now_ms);

// Drops the kept figures and their triggers, for a deletion of many rows:
// without triggers an unfiltered DELETE empties a table at once and a
// filtered one deletes at SQLite's own speed. The next call counts afresh.
core::Status forget_kept_token_stats(Database& db);

}  // namespace vexarin::database
