// Handles of the trading system's long-running tasks (the buy worker, the
// sell engines): a task spawned with spawn_tracked reports when it has
// finished, and one caller may await its outcome.
//
//   TaskHandle handle = spawn_tracked(executor, run_engine(...));
//   if (handle.is_finished()) auto outcome = co_await handle.join();
//
// Dropping a handle neither stops nor detaches anything: the task runs on;
// stopping is the task's own stop signal's business.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"

namespace vexarin::trading {

class TaskHandle {
public:
    TaskHandle() = default;

    // True once the task has ended (normally or by a failure).
    bool is_finished() const { return finished_ && finished_->load(std::memory_order_acquire); }
    // Waits for the end: success, or the failure that ended the task. A
    // second join, or one on an empty handle, fails at once.
    core::Task<core::Status> join();
    bool valid() const { return finished_ != nullptr; }
    // Whether two handles stand for the same task.
    bool same_task(const TaskHandle& other) const { return finished_ == other.finished_; }

    // The task's side: a function that reports the end once. For tasks that
    // are not spawned with spawn_tracked (tests hold one to end a task).
    class Completion {
    public:
        void finish(core::Status outcome);
        Completion(Completion&&) noexcept = default;
        Completion& operator=(Completion&&) noexcept = default;
        ~Completion();

    private:
        friend class TaskHandle;
        Completion(std::shared_ptr<std::atomic<bool>> finished, core::OneshotSender<core::Status> sender)
            : finished_(std::move(finished)), sender_(std::move(sender)) {}
        std::shared_ptr<std::atomic<bool>> finished_;
        core::OneshotSender<core::Status> sender_;
    };
    static std::pair<TaskHandle, Completion> make();

private:
    TaskHandle(std::shared_ptr<std::atomic<bool>> finished, core::OneshotReceiver<core::Status> receiver)
        : finished_(std::move(finished)), receiver_(std::make_shared<core::OneshotReceiver<core::Status>>(std::move(receiver))) {}

    std::shared_ptr<std::atomic<bool>> finished_;
    std::shared_ptr<core::OneshotReceiver<core::Status>> receiver_;
};

// Spawns the task; its end (an escaping exception counts as a failure with
// its text) is reported through the handle.
TaskHandle spawn_tracked(const core::Executor& executor, core::Task<void> task);

}  // namespace vexarin::trading
