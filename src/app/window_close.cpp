#include "app/window_close.hpp"

#include <iostream>

#include "core/config_dir.hpp"
#include "feed/connection_manager.hpp"

namespace vexarin::app {

void on_window_close_requested(const core::Executor& executor) {
    (void)core::save_shutdown_timestamp();  // a failure here is of no consequence to the close
    if (auto saved = core::update_last_activity(); !saved) {
        std::cerr << "⚠️ Failed to update last activity on shutdown: " << saved.error() << "\n";
    }
    asio::co_spawn(executor, feed::mark_disconnected(), asio::detached);
}

}  // namespace vexarin::app
