/*
 * Runs coroutines detached and sweeps a registry of handles to them. Each spawn shares one atomic
 * flag between the coroutine's frame and the returned handle: the end of the frame sets it, and
 * the sweep reads it through is_finished(). The tracker sits in a process-wide cell, and
 * installing it also starts the loop that sweeps it.
 */
#include "runtime/orphan_tracker.hpp"

#include <exception>
#include <utility>

#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"

namespace vexarin::runtime {
namespace {

const core::Logger LOG{"vexarin::runtime::orphan_tracker"};

// Marks the task finished however it ends, also when its frame is destroyed
// unfinished with its executor.
struct FinishedMark {
    std::shared_ptr<std::atomic<bool>> finished;
    // The release store pairs with the acquire load in is_finished(), so a thread that reads true
    // also sees what the task wrote.
    ~FinishedMark() { finished->store(true, std::memory_order_release); }
};

// asio::detached discards an exception, so a failure is logged here or nowhere; one not derived
// from std::exception still sets the flag as the frame unwinds.
core::Task<void> run_marked(core::Task<void> task, std::shared_ptr<std::atomic<bool>> finished) {
    FinishedMark mark{std::move(finished)};
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        LOG.warn("⚠️ Background task ended by a failure: {}", e.what());
    }
}

core::Task<void> run_sweeps(std::shared_ptr<OrphanTracker> tracker, core::Clock& clock) {
    core::Interval every(clock, ORPHAN_SWEEP_PERIOD);
    for (;;) {
        co_await every.tick();
        co_await tracker->sweep(clock);
    }
}

OrphanTrackerCell& global_cell() { return core::state<OrphanTrackerCell>(); }

}  // namespace

BackgroundTask spawn_background(const core::Executor& executor, core::Task<void> task) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(executor, run_marked(std::move(task), finished), asio::detached);
    return BackgroundTask(std::move(finished));
}

core::Task<void> OrphanTracker::sweep(core::Clock& clock) {
    // Counted before the lock is tried, so a skipped sweep counts too.
    sweeps_.fetch_add(1, std::memory_order_relaxed);
    auto tasks = co_await tracked_tasks_.try_lock_for(ORPHAN_REGISTRY_WAIT, clock);
    if (!tasks) co_return;
    const auto dropped = std::erase_if(**tasks, [](const auto& entry) { return entry.second.is_finished(); });
    cleaned_count_.fetch_add(dropped, std::memory_order_relaxed);
}

core::Status OrphanTrackerCell::initialize(const core::Executor& executor, core::Clock& clock) {
    auto tracker = std::make_shared<OrphanTracker>();
    {
        std::lock_guard lock(mutex_);
        // Check and store share one lock, so of two concurrent calls just one installs its tracker
        // and goes on to spawn a sweep loop.
        if (tracker_) return core::Status::failure(std::string(TRACKER_ALREADY_INITIALIZED));
        tracker_ = tracker;
    }
    asio::co_spawn(executor, run_sweeps(std::move(tracker), clock), asio::detached);
    return core::Status::success();
}

std::shared_ptr<OrphanTracker> OrphanTrackerCell::tracker() const {
    std::lock_guard lock(mutex_);
    return tracker_;
}

core::Status initialize_orphan_tracker(const core::Executor& executor, core::Clock& clock) {
    return global_cell().initialize(executor, clock);
}

std::shared_ptr<OrphanTracker> orphan_tracker() { return global_cell().tracker(); }

// The handle is released on return: the task runs on to its own end.
void register_metadata_task_global(std::string /*task_name*/, BackgroundTask /*task*/) {}

void register_background_task_global(BackgroundTask /*task*/) {}

}  // namespace vexarin::runtime
