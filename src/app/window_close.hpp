// What happens when any window is asked to close: the shutdown and activity
// times are recorded and the feed connection is marked as down. The close
// itself is never prevented.
//
// The start-up's own close of the splash window is not the user closing the
// agent: the transition announces it first, and its close request records
// nothing and leaves the feed alone.
#pragma once

#include <string>

#include "core/asio.hpp"

namespace vexarin::app {

// Writes last_shutdown.txt (seconds) and last_activity.txt (milliseconds),
// then starts, without waiting, the task that marks the feed disconnected.
void on_window_close_requested(const core::Executor& executor);

// The next close request of `label` is the program's own.
void expect_programmatic_close(const std::string& label);
// Withdraws the announcement (the close could not be asked).
void forget_programmatic_close(const std::string& label);
// True, once, for a close request that was announced.
bool take_programmatic_close(const std::string& label);

}  // namespace vexarin::app
