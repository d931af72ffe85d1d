// The end of the process, in order, so that no task outlives what it touches:
//
// 1. the feed: its message queues close (what is queued and not started is
//    discarded, the read loop's hand-ins return at once) and every message
//    already started finishes, its insert and announcement included;
// 2. the radar: the steps those trades started, and the score writes and
//    re-prices they queued, finish;
// 3. the runtime runs nothing more (the loops that sleep between passes go
//    with it), the blocking pool's jobs under way (HTTP requests, file reads)
//    finish and it starts no more, the database workers serve every request
//    already queued, the pool closes, and only then does the process exit.
//    No job of the blocking pool wakes a coroutine after this: its wake-up
//    would reach a runtime being destroyed.
//
// Steps 1 and 2 run on the runtime while it still runs, each bounded
// (SHUTDOWN_FEED_DRAIN, SHUTDOWN_RADAR_DRAIN); what outlasts its bound is left
// to the runtime's end. A write that reached the pool's queue is never lost.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <memory>

#include "core/asio.hpp"
#include "core/blocking_pool.hpp"
#include "core/clock.hpp"

namespace vexarin::feed {
class FeedMessageQueue;
}

namespace vexarin::app {

inline constexpr std::chrono::seconds SHUTDOWN_FEED_DRAIN{5};
inline constexpr std::chrono::seconds SHUTDOWN_RADAR_DRAIN{5};
// How often the radar's pending steps are counted while it drains.
inline constexpr std::chrono::milliseconds SHUTDOWN_RADAR_POLL{5};

// A feed message queue the shutdown closes and drains (the production queue
// registers itself when it is made); held weakly.
void drain_at_shutdown(std::weak_ptr<feed::FeedMessageQueue> queue);

// Steps 1 and 2, on the runtime.
core::Task<void> stop_tasks_in_order(core::Clock& clock);

// All three steps: the first two on `runtime`, waited for from the calling
// thread (never a runtime thread), then the third. `blocking` is the pool the
// runtime's coroutines hand their blocking work to.
void shut_down_in_order(boost::asio::thread_pool& runtime, core::Clock& clock = core::system_clock(),
                        core::BlockingPool& blocking = core::blocking_pool());

}  // namespace vexarin::app
