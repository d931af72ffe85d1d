#include "trading/trading_system_tasks.hpp"

#include <exception>
#include <utility>

namespace vexarin::trading {
namespace {

core::Task<void> run_and_report(core::Task<void> task, TaskHandle::Completion completion) {
    core::Status outcome = core::Status::success();
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        outcome = core::Status::failure(e.what());
    } catch (...) {
        outcome = core::Status::failure("task ended by an unknown failure");
    }
    completion.finish(std::move(outcome));
}

}  // namespace

std::pair<TaskHandle, TaskHandle::Completion> TaskHandle::make() {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = core::oneshot<core::Status>();
    return {TaskHandle(finished, std::move(rx)), Completion(finished, std::move(tx))};
}

core::Task<core::Status> TaskHandle::join() {
    if (!receiver_) co_return core::Status::failure("no task");
    auto outcome = co_await receiver_->receive();
    if (!outcome) co_return core::Status::failure("task ended without reporting: " + outcome.error());
    co_return std::move(*outcome);
}

void TaskHandle::Completion::finish(core::Status outcome) {
    if (!finished_) return;
    // The flag first: whoever sees the outcome also sees the task finished.
    finished_->store(true, std::memory_order_release);
    sender_.send(std::move(outcome));
    finished_.reset();
}

TaskHandle::Completion::~Completion() {
    // A task destroyed before it reported (its executor went away) has ended too.
    if (finished_) finished_->store(true, std::memory_order_release);
}

TaskHandle spawn_tracked(const core::Executor& executor, core::Task<void> task) {
    auto [handle, completion] = TaskHandle::make();
    asio::co_spawn(executor, run_and_report(std::move(task), std::move(completion)), asio::detached);
    return handle;
}

}  // namespace vexarin::trading
