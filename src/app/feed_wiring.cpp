#include "app/feed_wiring.hpp"


#include <string>
#include <utility>

#include "app/settings.hpp"
#include "app/shutdown.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "events/feed_events.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/connection_status.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/metadata_service.hpp"
#include "feed/own_tx_seam.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::app {
namespace {

core::Task<core::Result<bool>> check_with_process_filter(feed::CloneCandidate candidate) {
    // The filter's coroutine runs on the filter: this frame keeps it alive.
    std::shared_ptr<feed::AntiCloneFilter> filter = feed::shared_anti_clone_filter();
    auto task = filter->is_token_safe(std::move(candidate.mint), std::move(candidate.name),
                                      std::move(candidate.symbol), std::move(candidate.image),
                                      candidate.launch_time);
    co_return co_await std::move(task);
}

}  // namespace

feed::FeedMessageServices production_feed_message_services(std::shared_ptr<database_pool::DatabasePool> pool,
                                                           const runtime::Runtime& rt) {
    feed::FeedMessageServices s;
    s.pool = std::move(pool);
    s.now_millis = rt.now_millis;
    s.app_handle = rt.app_handle;
    s.radar = [] { return feed::radar_operations(); };
    s.metadata = [] { return feed::metadata_service(); };
    s.own_tx = [] { return feed::own_tx_detector(); };
    s.wallet_public_key = [] { return feed::cached_wallet_public_key(); };
    s.clone_check = check_with_process_filter;
    // The feed invalidates after a developer's trade or a migration: metadata
    // changes only, the token's stored trades (and so its window) stay.
    s.invalidate_token_cache = [](const std::string& mint) { return cache::invalidate_token_record(mint); };
    s.known_tokens = feed::known_tokens_cache();
    s.metadata_tokens = feed::metadata_tokens_cache();
    s.held_radar_trades = &runtime::held_radar_trades();
    s.print = [](const std::string& line) { core::console("{}", line); };
    return s;
}

std::shared_ptr<feed::FeedMessageHandler> make_feed_message_handler(std::shared_ptr<database_pool::DatabasePool> pool,
                                                                    const runtime::Runtime& rt) {
    auto handler = std::make_shared<feed::FeedMessageHandler>(production_feed_message_services(std::move(pool), rt),
                                                              feed::MetadataTaskRunner::create(rt.executor));
    // Creations deferred by a full queue start again on the newest handler.
    feed::set_deferred_metadata_restart([weak = std::weak_ptr<feed::FeedMessageHandler>(handler)] {
        if (auto live = weak.lock()) live->start_deferred_metadata_tasks();
    });
    return handler;
}

std::shared_ptr<feed::FeedMessageQueue> make_feed_message_queue(std::shared_ptr<database_pool::DatabasePool> pool,
                                                                const runtime::Runtime& rt) {
    auto queue = feed::FeedMessageQueue::create(rt.executor, make_feed_message_handler(std::move(pool), rt));
    drain_at_shutdown(queue);
    return queue;
}

feed::MetadataFetcherConfig metadata_fetcher_config() {
    // An unreadable file has been reported where it was read: the environment serves.
    const auto settings = load_config_from_file();
    auto value = [&](const char* key) -> std::optional<std::string> {
        if (!settings) return std::nullopt;
        auto it = settings->find(key);
        if (it == settings->end()) return std::nullopt;
        return it->second;
    };
    return feed::MetadataFetcherConfig::from_settings(value("HELIUS_URL"), value("QUICKNODE_URL"));
}

void announce_feed_status(std::shared_ptr<shell::AppHandle> app) {
    feed::set_feed_status_listener([app = std::move(app)](const feed::FeedConnectionStatus& status) {
        events::emit(*app, events::feed_connection_status(feed::feed_link_state_name(status.state),
                                                          status.retry_in_ms()));
    });
}

feed::RugPullDetectorServices production_rug_pull_detector_services(
    const runtime::Runtime& rt, std::function<core::Task<std::shared_ptr<database::RugPullArchive>>()> archive) {
    feed::RugPullDetectorServices services;
    services.runtime = rt;
    services.archive = std::move(archive);
    // The outcome is of no interest: the entry is gone either way.
    services.invalidate_cached_token = [](const std::string& mint) { (void)cache::invalidate_token_cache(mint); };
    return services;
}

}  // namespace vexarin::app
