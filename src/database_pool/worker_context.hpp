// What a worker hands to the code that serves one request.
#pragma once

#include <cstdint>
#include <memory>

#include "database/database.hpp"
#include "database_pool/db_operation.hpp"
#include "database_pool/read_caches.hpp"

namespace vexarin::database_pool {

class DatabasePool;
class FollowUps;

struct WorkerContext {
    database::Database& db;
    // May be null: writes then have no follow-ups.
    FollowUps* follow_ups = nullptr;
    // Messages taken off the queue so far (write worker).
    std::uint64_t operations = 0;
    // The pool's cached answers: filled by the read worker, kept true by the
    // write worker. May be null (no caching).
    ReadCaches* caches = nullptr;
};

// What a write request can change among the cached answers.
CacheScope write_cache_scope(const DbOperation& op);

// Serve one request of the read worker / the write worker: reply through its
// sender, or drop it unanswered when it is not that worker's kind.
void serve_read_operation(WorkerContext& ctx, DbOperation& op);
void serve_write_operation(WorkerContext& ctx, DbOperation& op);

}  // namespace vexarin::database_pool
