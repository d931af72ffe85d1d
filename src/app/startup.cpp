#include "app/startup.hpp"

#include "app/time_sync.hpp"
#include "core/log.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::app {
namespace {
const core::Logger LOG{"vexarin::app::startup"};
}

core::Task<void> start_up(std::shared_ptr<shell::AppHandle> app) {
    LOG.info("🚀 [STARTUP] Start-up task running");
    // Clock synchronisation first: every timestamp after it is corrected.
    asio::co_spawn(app->executor(), run_time_sync(app), asio::detached);
    co_return;
}

}  // namespace vexarin::app
