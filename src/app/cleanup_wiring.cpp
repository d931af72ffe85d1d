#include "app/cleanup_wiring.hpp"

#include <utility>

#include "app/background_tasks.hpp"
#include "app/state.hpp"
#include "core/log.hpp"
#include "radar/periodic_cleanup_seam.hpp"
#include "services/periodic_cleanup.hpp"
#include "services/unified_cleanup.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::cleanup"};

}  // namespace

services::CleanupServices cleanup_services(const runtime::Runtime& rt) {
    return services::production_cleanup_services(rt, [] { return state::app_startup_time(); });
}

void install_periodic_cleanup(const runtime::Runtime& rt) {
    radar::set_periodic_cleanup_starter(
        [services = cleanup_services(rt)] { services::start_periodic_unified_cleanup(services); });
    set_startup_unified_cleanup([rt] { return run_startup_cache_cleanup(rt); });
}

core::Task<void> run_startup_cache_cleanup(const runtime::Runtime& rt) {
    auto run = services::run_startup_cache_cleanup(cleanup_services(rt));
    auto result = co_await std::move(run);
    if (!result) {
        LOG.warn("⚠️ [STARTUP-CLEANUP] Token cache cleanup skipped: {}", result.error());
        co_return;
    }
    LOG.info("✅ [STARTUP-CLEANUP] Token cache cleanup: {} removed, {} kept", result->tokens_removed,
             result->tokens_kept);
}

}  // namespace vexarin::app
