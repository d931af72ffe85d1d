// The feed's production wiring: what its message handling and its rug-pull
// detector reach in the running system. It lives here because it plugs in
// neighbours above the feed (the token cache) beside the runtime's pool,
// handle and clocks.
#pragma once

#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "feed/message_handler.hpp"
#include "feed/message_queue.hpp"
#include "feed/metadata_fetcher.hpp"
#include "feed/rugpull_detector.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::app {

// The services around the feed client's pool: the runtime's handle and wall
// time, the seams' registered implementations, the process-wide clone filter,
// token cache and followed sets, where trades wait while the radar initialises,
// and stdout.
feed::FeedMessageServices production_feed_message_services(std::shared_ptr<database_pool::DatabasePool> pool,
                                                           const runtime::Runtime& rt);

// The handler of the running system: those services, metadata tasks on the
// runtime's executor, 32 at most at once.
std::shared_ptr<feed::FeedMessageHandler> make_feed_message_handler(std::shared_ptr<database_pool::DatabasePool> pool,
                                                                    const runtime::Runtime& rt);

// What the feed connection hands its messages to: that handler behind the
// bounded message queue, its lanes' tasks on the runtime's executor; the
// process's shutdown closes and drains it (app/shutdown.hpp).
std::shared_ptr<feed::FeedMessageQueue> make_feed_message_queue(std::shared_ptr<database_pool::DatabasePool> pool,
                                                                const runtime::Runtime& rt);

// The detector's services: the runtime's pool, handle, wall time and clock,
// and the token cache; `archive` is the application object's archive.
// The metadata fetcher's getAsset addresses: HELIUS_URL and QUICKNODE_URL
// from settings.conf when set there (not empty), else from the environment.
feed::MetadataFetcherConfig metadata_fetcher_config();

// Announces every change of the feed connection to the pages
// ("feed-connection-status") through `app`.
void announce_feed_status(std::shared_ptr<shell::AppHandle> app);

feed::RugPullDetectorServices production_rug_pull_detector_services(
    const runtime::Runtime& rt, std::function<core::Task<std::shared_ptr<database::RugPullArchive>>()> archive);

}  // namespace vexarin::app
