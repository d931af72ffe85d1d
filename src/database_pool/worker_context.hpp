// What a worker hands to the code that serves one request.
#pragma once

#include <cstdint>
#include <vector>

#include "database_pool/job.hpp"
#include "database_pool/request.hpp"

namespace vexarin::database_pool {

class AnswerRelay;
class OpenTradeMints;

struct WorkerContext {
    // What the jobs reach: the connection, the caches, the follow-ups (may be
    // null: writes then have none) and, on the write worker, its health.
    JobContext job;
    // Messages taken off the queue so far (write worker).
    std::uint64_t operations = 0;
    // Takes the answers of committed groups to the runtime (answer_relay.hpp);
    // null: the worker answers them itself.
    AnswerRelay* group_answers = nullptr;
    // What the write worker tells of the requests its row hooks may not
    // report whole (open_trade_mints.hpp); null on the read worker.
    OpenTradeMints* open_trades = nullptr;
};

// The most requests the write worker commits in one group.
inline constexpr std::size_t MAX_WRITE_GROUP = 1000;

// Serves a group of groupable writes (job.hpp) in one transaction; every
// caller gets its own request's answer, after the commit. When the group
// cannot be committed as a whole, each request is served on its own instead.
void serve_write_group(WorkerContext& ctx, std::vector<WriteRequest>& group);

// Serves one write request: its cache scope kept around it, the failures it
// answers watched, and a write that changed rows while writes were failing
// taken as proof that writing works again, before its caller hears of it.
void serve_write_operation(WorkerContext& ctx, WriteRequest& request);

}  // namespace vexarin::database_pool
