// Hands the answers of the write worker's committed groups to the runtime in
// one go, instead of waking each caller from the worker's thread.
//
// The write worker gives a committed group's requests and outcomes to
// hand_over() and goes on with its queue; one task on the executor answers
// every group handed over meanwhile, in the order they were handed over, and
// then asks for one statistics refresh when any of them stored a feed trade.
// While that task is queued or running, later groups join it: the worker's
// thread wakes the runtime at most once per such task, not once per caller.
//
// Only for a pool whose executor runs: a group handed over to an executor
// that is never run is answered when its task runs, or, when the task is
// destroyed unrun (its io_context goes away), its reply senders go with it and
// the callers see a dropped reply. The relay lives as long as a queued task
// holds it, so a pool closing while the runtime still runs answers every
// committed group.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/db_operation.hpp"

namespace vexarin::database_pool {

class FollowUps;

// The answers of one committed group, each request's outcome beside it.
struct GroupAnswers {
    std::vector<DbOperation> requests;
    std::vector<core::Status> outcomes;
};

// Answers one grouped request with its outcome; true when it stored a feed
// trade (write_worker.cpp).
bool answer_grouped_request(DbOperation& op, core::Status outcome);

class AnswerRelay : public std::enable_shared_from_this<AnswerRelay> {
public:
    AnswerRelay(core::Executor executor, std::shared_ptr<FollowUps> follow_ups);

    // Any thread; never blocks on the runtime.
    void hand_over(GroupAnswers answers);

private:
    void answer_all();

    core::Executor executor_;
    std::shared_ptr<FollowUps> follow_ups_;
    std::mutex mutex_;
    std::vector<GroupAnswers> waiting_;
    bool task_queued_ = false;
};

}  // namespace vexarin::database_pool
