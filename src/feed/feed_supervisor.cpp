/*
 * Drives a feed client through two callbacks in an endless loop: check the connection, start the
 * client when it is down, then pause according to the outcome. Each pause sleeps on the passed
 * clock, and the only state kept between rounds is the count of failures in a row. A status is
 * published before a retry wait and before giving up.
 */
#include "feed/feed_supervisor.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "feed/connection_status.hpp"
#include "feed/feed_client.hpp"

namespace vexarin::feed {
namespace {

constexpr std::chrono::seconds kRetryStep{5};
constexpr std::chrono::seconds kLongestRetry{60};

}  // namespace

SupervisedFeed supervised(std::shared_ptr<FeedClient> client) {
    return SupervisedFeed{
        [client] { return client->is_connection_active(); },
        [client] { return client->start(); },
    };
}

core::Task<void> run_feed_supervisor(SupervisedFeed feed, core::Clock& clock) {
    unsigned failures = 0;
    for (;;) {
        auto looking = feed.is_connection_active();
        const bool active = co_await std::move(looking);
        if (active) {
            co_await clock.sleep_for(SUPERVISOR_CHECK_PERIOD);
            continue;
        }
        const auto began = clock.now();
        auto starting = feed.start();
        core::Status started = co_await std::move(starting);
        if (started) {
            failures = 0;
            // A run that returned at once (its guard declined, the feed
            // closed straight away) must not turn this into a busy loop.
            if (clock.now() - began < SUPERVISOR_QUICK_RUN_PAUSE) co_await clock.sleep_for(SUPERVISOR_QUICK_RUN_PAUSE);
            continue;
        }
        if (started.error_kind() == core::ErrorKind::duplicate_connection) {
            publish_feed_status({FeedLinkState::stopped});
            co_return;
        }
        ++failures;
        if (failures > SUPERVISOR_MAX_FAILURES) {
            publish_feed_status({FeedLinkState::stopped});
            co_return;
        }
        // The first failure waits 5 s, the third 15 s and the tenth 50 s; the 60 s cap takes hold
        // only if SUPERVISOR_MAX_FAILURES is raised.
        const auto wait = std::min(kLongestRetry, kRetryStep * failures);
        publish_feed_status({FeedLinkState::reconnecting, clock.deadline_after(wait), &clock});
        co_await clock.sleep_for(wait);
    }
}

void spawn_feed_supervisor(const core::Executor& executor, SupervisedFeed feed, core::Clock& clock) {
    // The detached coroutine owns `feed` but keeps only a reference to `clock`, so the clock must
    // outlive the supervisor.
    asio::co_spawn(executor, run_feed_supervisor(std::move(feed), clock), asio::detached);
}

}  // namespace vexarin::feed
