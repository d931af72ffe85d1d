// The production wiring of the cache load, kept apart so that the load's
// tests link against fakes only.
#include <string>
#include <utility>

#include "app/state.hpp"
#include "cache/cache_load.hpp"
#include "cache/token_rebuild.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/radar_seam.hpp"
#include "radar/initialization_flag.hpp"

namespace vexarin::cache {

CacheLoadServices default_cache_load_services() {
    CacheLoadServices services;
    services.rebuild = [](std::string mint) { return recalculate_token_from_all_db_transactions(std::move(mint)); };
    services.pool = [] { return app::state::get_db_pool_clone(); };
    services.app = [] { return app::state::get_app_handle_clone(); };
    services.radar = [] { return feed::radar_operations(); };
    services.radar_initialising = &radar::INITIALIZATION_IN_PROGRESS;
    services.follow_token = [](std::string mint) { return feed::add_token_to_metadata_cache(std::move(mint)); };
    services.clock = &core::system_clock();
    return services;
}

core::Task<core::Status> initialize_mem_cache_from_db() {
    auto load = initialize_mem_cache_from_db(default_cache_load_services());
    co_return co_await std::move(load);
}

}  // namespace vexarin::cache
