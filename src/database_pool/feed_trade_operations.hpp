// The feed's trades that need more than their insert, each as ONE request on
// the write worker, its statements in one transaction:
//
//   auto queued = co_await database_pool::queue_developer_trade(*pool, trade, sells);
//   auto stored = co_await queued.result();
//
// - A developer's trade: whether its signature was stored before, the insert,
//   the token's row read again, and, when the row still names the trader as
//   its developer and the signature is new, the developer's holding moved by
//   the trade's amount (a sale never below 0).
// - A trade naming a block: the token's creation block set while still unset,
//   then its bundle count taken again.
//
// A statement that fails undoes only itself; when SQLite ends the transaction
// or it cannot begin or commit, the statements run again one by one, each
// committed on its own, as separate requests would. A request that wrote a
// token's row replaces that row among the pool's cached answers with the
// committed one before its caller is answered (a read begun before the
// commit is refused its keep), so the token's next reads still answer from
// memory. A stored trade refreshes the statistics, like every feed insert.
//
// Failures of the pool itself: "Database pool disconnected" and "Database
// operation cancelled".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/queued_reply.hpp"
#include "model/token_records.hpp"

namespace vexarin::database_pool {

class DatabasePool;

// What storing a developer's trade found and did.
struct DeveloperTradeOutcome {
    // Whether a trade with the signature was stored before this one; its
    // failure reads "Check feed trade failed: {e}" (the trade is still stored,
    // its holding left alone).
    core::Result<bool> stored_before = false;
    // "Insert raw transaction failed: {e}"; nothing further ran.
    core::Status inserted;
    // The developer named by the row read after the insert, when that is
    // still the trader; nothing when the row is gone, names someone else or
    // cannot be read.
    std::optional<std::string> developer;
    // The holding, when it was to change (the trader is still the developer
    // and the signature is new): the new total stored, or why it was not
    // ("the new holding is not a finite number", "Update dev_initial_buy
    // failed: {e}").
    std::optional<core::Result<double>> holding;
};

// Queues the storing of a trade of the token's developer (waiting only for
// room in a full queue), its outcome awaited later; `sells` says which way
// the trade moves the holding. It is served in the order of the write queue,
// so the trades queued before it count as stored before. The outcome fails
// only with the pool's own texts.
core::Task<QueuedReply<DeveloperTradeOutcome>> queue_developer_trade(DatabasePool& pool, model::RawTransaction trade,
                                                                     bool sells);

// The two outcomes of a trade's block facts: "Set creation block failed: {e}"
// and "Calculate bundle count failed: {e}". The count is taken whatever the
// first statement did.
struct BlockFactsOutcome {
    core::Status creation_block;
    core::Status bundle_count;
};

// Queues a trade's block facts (waiting only for room in a full queue), its
// outcome awaited later.
core::Task<QueuedReply<BlockFactsOutcome>> queue_block_facts(DatabasePool& pool, std::string mint,
                                                             std::int64_t block);

}  // namespace vexarin::database_pool
