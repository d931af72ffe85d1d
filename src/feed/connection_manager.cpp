#include "feed/connection_manager.hpp"

namespace vexarin::feed {

core::Mutex<ConnectionManager>& global_connection_manager() {
    static core::Mutex<ConnectionManager> manager;  // GLOBAL_CONNECTION_MANAGER
    return manager;
}

core::Task<void> mark_disconnected() {
    auto guard = co_await global_connection_manager().lock();
    if (!guard->is_connected) co_return;
    guard->is_connected = false;
    guard->last_attempt.reset();
}

}  // namespace vexarin::feed
