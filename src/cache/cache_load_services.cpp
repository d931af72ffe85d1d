// The production wiring of the cache load, kept apart so that the load's
// tests link against fakes only.
#include <string>
#include <utility>

#include "cache/cache_load.hpp"
#include "cache/trade_window_registry.hpp"
#include "cache/token_rebuild.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::cache {

// The closures copy the runtime, so the services can outlive the reference given here.
CacheLoadServices production_cache_load_services(const runtime::Runtime& rt) {
    CacheLoadServices services;
    services.rebuild = production_token_rebuild(rt);
    services.rebuild_batch = [rt](std::vector<model::TokenMetadata> tokens) {
        return recalculate_tokens_in_bulk(std::move(tokens), production_rebuild_inputs(rt));
    };
    // The pool is asked for at each call, so a batch uses the one that is current then.
    services.preload_windows = [rt](std::vector<std::string> mints) {
        return preload_trade_windows(std::move(mints), rt.current_pool());
    };
    services.pool = rt.pool;
    services.app = rt.app_handle;
    services.radar = [] { return feed::radar_operations(); };
    // Only the address is kept: the flag must outlive the load, which sees its changes as they
    // happen.
    services.radar_initialising = &runtime::radar_initialization_in_progress();
    services.follow_token = [](std::string mint) { return feed::add_token_to_metadata_cache(std::move(mint)); };
    services.clock = rt.clock;
    return services;
}

// Not a coroutine itself: the services are built at once and handed over by value, so the runtime
// reference is not needed after the return.
core::Task<core::Status> initialize_mem_cache_from_db(const runtime::Runtime& rt) {
    return initialize_mem_cache_from_db(production_cache_load_services(rt));
}

}  // namespace vexarin::cache
