/*
 * Holds the process's one connection record behind an async lock, and the step that marks it as
 * down.
 */
#include "feed/connection_manager.hpp"

#include "core/process_state.hpp"

namespace vexarin::feed {

// GLOBAL_CONNECTION_MANAGER
core::Mutex<ConnectionManager>& global_connection_manager() { return core::state<core::Mutex<ConnectionManager>>(); }

core::Task<void> mark_disconnected() {
    auto guard = co_await global_connection_manager().lock();
    if (!guard->is_connected) co_return;
    // connection_id keeps its value here.
    guard->is_connected = false;
    guard->last_attempt.reset();
}

}  // namespace vexarin::feed
