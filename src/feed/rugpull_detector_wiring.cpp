// The detector's services in the running system: the registry, the token
// cache and the system clocks.
#include <utility>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "core/clock.hpp"
#include "feed/rugpull_detector.hpp"

namespace vexarin::feed {

RugPullDetectorServices running_rug_pull_detector_services(
    std::function<core::Task<std::shared_ptr<RugPullArchive>>()> archive) {
    RugPullDetectorServices services;
    services.db_pool = [] { return app::state::get_db_pool_clone(); };
    services.app_handle = [] { return app::state::get_app_handle_clone(); };
    services.archive = std::move(archive);
    // The outcome is of no interest: the entry is gone either way.
    services.invalidate_cached_token = [](const std::string& mint) { (void)cache::invalidate_token_cache(mint); };
    services.now_millis = [] { return core::now_millis(); };
    services.clock = &core::system_clock();
    return services;
}

}  // namespace vexarin::feed
