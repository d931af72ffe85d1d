/*
 * Serializes database file opens with one shared recursive mutex and keeps two optional test hooks
 * beside it.
 */
#include "database/file_opens.hpp"

#include <utility>

#include "core/process_state.hpp"

namespace vexarin::database {
namespace {

struct FileOpens {
    std::recursive_mutex mutex;
    // Set by tests before the threads they hold start, cleared after they end.
    std::function<void()> waiting;
    std::function<void()> looking;
};

FileOpens& file_opens() { return core::state<FileOpens>(); }

}  // namespace

std::unique_lock<std::recursive_mutex> hold_file_opens() {
    FileOpens& opens = file_opens();
    // Trying first lets the wait hook run before the thread blocks; a thread that already holds
    // the mutex gets it again here.
    std::unique_lock lock(opens.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (opens.waiting) opens.waiting();
        lock.lock();
    }
    return lock;
}

void set_file_opens_wait_hook_for_testing(std::function<void()> waiting) { file_opens().waiting = std::move(waiting); }

void set_look_hook_for_testing(std::function<void()> looking) { file_opens().looking = std::move(looking); }

void run_look_hook() {
    // Calls the stored function itself, not a copy, so the hook must not be replaced while it
    // runs.
    if (const auto& looking = file_opens().looking) looking();
}

}  // namespace vexarin::database
