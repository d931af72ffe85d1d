// Hands the answers of the write worker's committed groups to the runtime in
// one go, instead of waking each caller from the worker's thread.
//
// The write worker gives a committed group's requests and outcomes to
// hand_over() and goes on with its queue. One task of the relay's own on the
// executor answers every group handed over meanwhile, in the order they were
// handed over, then asks for one statistics refresh when any of them stored a
// feed trade, and waits for more: the worker's thread wakes the runtime at
// most once per such round, not once per caller.
//
// The task only lives on a running executor, and the relay only wakes it while
// it waits: an executor that goes away takes the task with it, and nothing is
// ever posted to an executor that is gone. Groups handed over while no task
// runs (an executor that is not run, or gone) stay with the relay; when the
// relay goes (with the pool, once the task is gone), their reply senders go
// with it and those callers see a dropped reply, never a wait without end.
// stop() (the pool closing, after its worker ended) lets a task that still has
// groups to answer end once they are answered.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/request.hpp"

namespace vexarin::core::detail {
class Wakeup;
}

namespace vexarin::database_pool {

class FollowUps;

// The answers of one committed group, each request's outcome beside it.
struct GroupAnswers {
    std::vector<WriteRequest> requests;
    std::vector<core::Status> outcomes;
};

// Answers a committed group's requests, each with its outcome beside it (one
// failing answer keeps no other caller from theirs); true when any stored a
// feed trade (write_worker.cpp).
bool answer_grouped_requests(std::vector<WriteRequest>& requests, std::vector<core::Status>& outcomes);

class AnswerRelay {
public:
    // Starts the relay's task on `executor`.
    static std::shared_ptr<AnswerRelay> start(const core::Executor& executor, std::shared_ptr<FollowUps> follow_ups);

    // Any thread; never blocks on the runtime.
    void hand_over(GroupAnswers answers);
    // No more groups: a task still holding groups answers them and ends; a
    // waiting one is left to its executor.
    void stop();

    explicit AnswerRelay(std::shared_ptr<FollowUps> follow_ups);

private:
    static core::Task<void> serve(std::shared_ptr<AnswerRelay> self);
    // Answers `groups` in order; true when any stored a feed trade.
    static bool answer(std::vector<GroupAnswers>& groups);

    std::shared_ptr<FollowUps> follow_ups_;
    std::mutex mutex_;
    std::vector<GroupAnswers> waiting_;
    // The task while it waits for groups.
    core::detail::Wakeup* task_ = nullptr;
    bool stopped_ = false;
};

}  // namespace vexarin::database_pool
