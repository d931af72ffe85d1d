// The process-wide record of the live feed connection
// (GLOBAL_CONNECTION_MANAGER): whether a connection's read loop is running,
// and when the feed client last passed its reconnect guard.
#pragma once

#include <cstdint>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/clock.hpp"

namespace vexarin::feed {

struct ConnectionManager {
    // True from the moment a websocket opens until its read loop ends.
    bool is_connected = false;
    // When FeedClient::start last passed its guard, on the client's clock.
    std::optional<core::Clock::time_point> last_attempt;
    // Which connection set is_connected: a read loop that ends clears the
    // flag only when it is still its own, so a loop that outlived a reset
    // never marks a newer connection as down.
    std::uint64_t connection_id = 0;
};

// Created on first use, guarded by an async lock.
core::Mutex<ConnectionManager>& global_connection_manager();

// Marks the connection as down and forgets the last attempt (a window is
// closing), so the next start does not wait. Changes nothing when already
// disconnected.
core::Task<void> mark_disconnected();

}  // namespace vexarin::feed
