// The process-wide record of the live feed connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"

namespace vexarin::feed {

struct ConnectionManager {
    bool connected = false;
    std::optional<std::string> connection_id;
    std::optional<std::int64_t> last_connection_attempt;  // Unix milliseconds
    std::uint32_t attempt_count = 0;
};

// Created on first use, guarded by an async lock.
core::Mutex<ConnectionManager>& global_connection_manager();

// Marks the connection as down (a window is closing). Leaves the attempt
// count alone; changes nothing when already disconnected.
core::Task<void> mark_disconnected();

}  // namespace vexarin::feed
