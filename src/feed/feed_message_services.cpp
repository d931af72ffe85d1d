#include "feed/feed_message_services.hpp"

#include <fmt/format.h>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/metadata_service.hpp"
#include "feed/radar_seam.hpp"
#include "radar/initialization_flag.hpp"

namespace vexarin::feed {

std::int64_t FeedMessageServices::now() const { return now_millis ? now_millis() : core::now_millis(); }

void FeedMessageServices::print_line(const std::string& line) const {
    if (print) {
        print(line);
    } else {
        fmt::print("{}\n", line);
    }
}

namespace {

core::Task<core::Result<bool>> check_with_process_filter(CloneCandidate candidate) {
    // The filter's coroutine runs on the filter: this frame keeps it alive.
    std::shared_ptr<AntiCloneFilter> filter = app::state::get_anti_clone_filter();
    auto task = filter->is_token_safe(std::move(candidate.mint), std::move(candidate.name),
                                      std::move(candidate.symbol), std::move(candidate.image),
                                      candidate.launch_time);
    co_return co_await std::move(task);
}

}  // namespace

FeedMessageServices system_feed_message_services(std::shared_ptr<database_pool::DatabasePool> pool) {
    FeedMessageServices s;
    s.pool = std::move(pool);
    s.now_millis = [] { return core::now_millis(); };
    s.app_handle = [] { return app::state::get_app_handle_clone(); };
    s.radar = [] { return radar_operations(); };
    s.metadata = [] { return metadata_service(); };
    s.own_tx = [] { return own_tx_detector(); };
    s.wallet_public_key = [] { return cached_wallet_public_key(); };
    s.clone_check = check_with_process_filter;
    s.invalidate_token_cache = [](const std::string& mint) { return cache::invalidate_token_cache(mint); };
    s.known_tokens = known_tokens_cache();
    s.metadata_tokens = metadata_tokens_cache();
    s.radar_initializing = &radar::INITIALIZATION_IN_PROGRESS;
    s.print = [](const std::string& line) { fmt::print("{}\n", line); };
    return s;
}

}  // namespace vexarin::feed
