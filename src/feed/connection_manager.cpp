#include "feed/connection_manager.hpp"

namespace vexarin::feed {

core::Mutex<ConnectionManager>& global_connection_manager() {
    static core::Mutex<ConnectionManager> manager;  // GLOBAL_CONNECTION_MANAGER
    return manager;
}

core::Task<void> mark_disconnected() {
    auto guard = co_await global_connection_manager().lock();
    if (!guard->connected) co_return;
    guard->connected = false;
    guard->connection_id.reset();
    guard->last_connection_attempt.reset();
}

}  // namespace vexarin::feed
