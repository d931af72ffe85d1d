#include "app/startup.hpp"

#include "core/log.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::app {
namespace {
const core::Logger LOG{"vexarin::app::startup"};
}

core::Task<void> start_up(std::shared_ptr<shell::AppHandle> app) {
    LOG.info("🚀 [STARTUP] Start-up task running");
    (void)app;
    co_return;
}

}  // namespace vexarin::app
