// What happens when any window is asked to close: the shutdown and activity
// times are recorded and the feed connection is marked as down. The close
// itself is never prevented.
#pragma once

#include "core/asio.hpp"

namespace vexarin::app {

// Writes last_shutdown.txt (seconds) and last_activity.txt (milliseconds),
// then starts, without waiting, the task that marks the feed disconnected.
void on_window_close_requested(const core::Executor& executor);

}  // namespace vexarin::app
