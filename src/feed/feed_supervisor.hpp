// The feed supervisor: keeps the feed client running for the life of the
// process.
//
//   feed::spawn_feed_supervisor(executor, feed::supervised(client));
//
// Each round: while a connection is open it looks again every 60 s;
// otherwise it runs start(). A success clears the failure count and looks
// again at once, or after SUPERVISOR_QUICK_RUN_PAUSE when the run itself
// took less than that; an error of kind duplicate_connection ends the supervisor
// for good; any other error counts one more failure and, up to 10 in a row,
// waits min(60, 5 × failures) s before looking again (the 11th ends it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::feed {

class FeedClient;

inline constexpr std::chrono::seconds SUPERVISOR_CHECK_PERIOD{60};
inline constexpr unsigned SUPERVISOR_MAX_FAILURES = 10;
inline constexpr std::chrono::seconds SUPERVISOR_QUICK_RUN_PAUSE{1};

// What the supervisor drives: the client's two operations.
struct SupervisedFeed {
    std::function<core::Task<bool>()> is_connection_active;
    std::function<core::Task<core::Status>()> start;
};

// The operations of `client`, which they keep alive.
SupervisedFeed supervised(std::shared_ptr<FeedClient> client);

// Returns when the supervisor ends (duplicate connection, too many failures).
core::Task<void> run_feed_supervisor(SupervisedFeed feed, core::Clock& clock = core::system_clock());

// Starts run_feed_supervisor detached on `executor`.
void spawn_feed_supervisor(const core::Executor& executor, SupervisedFeed feed,
                           core::Clock& clock = core::system_clock());

}  // namespace vexarin::feed
