// The orphan tracker: the process's hand-over point for the handles of
// background tasks that their spawners do not keep (the feed's metadata
// fetches, start-up tasks, the periodic cleanup, the rug-pull detector).
//
//   initialize_orphan_tracker(rt.executor, *rt.clock);     // once, at start-up
//   register_metadata_task_global("metadata " + mint, spawn_background(executor, fetch(mint)));
//
// A handed-over task runs on, detached, to its own end: the tracker never
// keeps, stops or aborts it. Sell engines are not handed over here; the
// trading system keeps their handles.
//
// The tracker is installed once for the life of the process; a second
// installation fails with "Tracker already initialized" and starts nothing.
// Its sweep runs every 60 s on the clock (the first at once; a late sweep
// skips the ones it missed) and drops the entries of finished tasks from its
// registry, each pass taking the registry's lock for a bounded time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/asio.hpp"
#include "core/async_mutex.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::runtime {

inline constexpr std::chrono::seconds ORPHAN_SWEEP_PERIOD{60};
inline constexpr std::chrono::milliseconds ORPHAN_REGISTRY_WAIT{100};
inline constexpr std::string_view TRACKER_ALREADY_INITIALIZED = "Tracker already initialized";

// A spawned background task as its spawner holds it. Dropping the handle
// neither stops nor aborts the task.
class BackgroundTask {
public:
    BackgroundTask() = default;
    bool valid() const { return finished_ != nullptr; }
    // True once the task has ended (normally or by an exception).
    bool is_finished() const { return finished_ && finished_->load(std::memory_order_acquire); }

private:
    friend BackgroundTask spawn_background(const core::Executor& executor, core::Task<void> task);
    explicit BackgroundTask(std::shared_ptr<std::atomic<bool>> finished) : finished_(std::move(finished)) {}
    std::shared_ptr<std::atomic<bool>> finished_;
};

// Spawns `task` detached on `executor` and answers its handle.
BackgroundTask spawn_background(const core::Executor& executor, core::Task<void> task);

class OrphanTracker {
public:
    OrphanTracker() = default;
    OrphanTracker(const OrphanTracker&) = delete;
    OrphanTracker& operator=(const OrphanTracker&) = delete;

    // One sweep: drops the entries of finished tasks. Skipped when the
    // registry stays busy for ORPHAN_REGISTRY_WAIT on `clock`.
    core::Task<void> sweep(core::Clock& clock);

    // Entries dropped by the sweeps so far.
    std::uint64_t cleaned_count() const { return cleaned_count_.load(std::memory_order_relaxed); }
    // Sweeps run so far.
    std::uint64_t sweeps() const { return sweeps_.load(std::memory_order_relaxed); }

private:
    core::Mutex<std::map<std::string, BackgroundTask>> tracked_tasks_;
    std::atomic<std::uint64_t> cleaned_count_{0};
    std::atomic<std::uint64_t> sweeps_{0};
};

// A set-once cell for a tracker and its sweep task.
class OrphanTrackerCell {
public:
    // Installs a new tracker and spawns its sweep on `executor`, every
    // ORPHAN_SWEEP_PERIOD on `clock`, for as long as the executor runs.
    // Fails with TRACKER_ALREADY_INITIALIZED, changing nothing, once a
    // tracker is installed.
    core::Status initialize(const core::Executor& executor, core::Clock& clock);
    // The installed tracker; null before.
    std::shared_ptr<OrphanTracker> tracker() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<OrphanTracker> tracker_;
};

// The process's tracker (one OrphanTrackerCell).
core::Status initialize_orphan_tracker(const core::Executor& executor, core::Clock& clock = core::system_clock());
std::shared_ptr<OrphanTracker> orphan_tracker();

// Hand-over points: the task runs on detached; nothing is recorded. `task_name`
// says what the task is, for the spawner's own reading.
void register_metadata_task_global(std::string task_name, BackgroundTask task);
void register_background_task_global(BackgroundTask task);

}  // namespace vexarin::runtime
