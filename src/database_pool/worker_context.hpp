// What a worker hands to the code that serves one request.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "database/database.hpp"
#include "database_pool/db_operation.hpp"
#include "database_pool/read_caches.hpp"

namespace vexarin::database_pool {

class AnswerRelay;
class DatabasePool;
class FollowUps;
class WriteHealth;

struct WorkerContext {
    database::Database& db;
    // May be null: writes then have no follow-ups.
    FollowUps* follow_ups = nullptr;
    // Messages taken off the queue so far (write worker).
    std::uint64_t operations = 0;
    // The pool's cached answers: filled by the read worker, kept true by the
    // write worker. May be null (no caching).
    ReadCaches* caches = nullptr;
    // Takes the answers of committed groups to the runtime (answer_relay.hpp);
    // null: the worker answers them itself.
    AnswerRelay* group_answers = nullptr;
    // Counts and reports failing writes, holds the feed trades they lost
    // (write_health.hpp); null: failures are only answered (read worker).
    WriteHealth* health = nullptr;
};

// What a write request can change among the cached answers.
CacheScope write_cache_scope(const DbOperation& op);

// The most requests the write worker commits in one group.
inline constexpr std::size_t MAX_WRITE_GROUP = 1000;

// A feed trade insert or a plain boxed write: may join a group. Neither
// touches a row the read caches hold.
bool is_groupable_write(const DbOperation& op);
// Serves a group of such requests in one transaction; every caller gets its
// own request's answer, after the commit. When the group cannot be committed
// as a whole, each request is served on its own instead.
void serve_write_group(WorkerContext& ctx, std::vector<DbOperation>& group);

// Serve one request of the read worker / the write worker: reply through its
// sender, or drop it unanswered when it is not that worker's kind.
void serve_read_operation(WorkerContext& ctx, DbOperation& op);
void serve_write_operation(WorkerContext& ctx, DbOperation& op);

}  // namespace vexarin::database_pool
