#include "app/shutdown.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "database_pool/pool.hpp"
#include "feed/message_queue.hpp"
#include "radar/transaction_processing.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::shutdown"};

// Beyond the two drains, for the hand-over between the threads.
constexpr std::chrono::seconds kStopMargin{2};

struct DrainedQueues {
    std::mutex mutex;
    std::vector<std::weak_ptr<feed::FeedMessageQueue>> queues;
};

DrainedQueues& drained_queues() { return core::state<DrainedQueues>(); }

std::vector<std::shared_ptr<feed::FeedMessageQueue>> live_queues() {
    auto& d = drained_queues();
    std::lock_guard lock(d.mutex);
    std::vector<std::shared_ptr<feed::FeedMessageQueue>> live;
    for (const auto& weak : d.queues) {
        if (auto queue = weak.lock()) live.push_back(std::move(queue));
    }
    return live;
}

core::Task<void> stop_feed(core::Clock& clock) {
    const auto deadline = clock.deadline_after(SHUTDOWN_FEED_DRAIN);
    bool drained = true;
    for (const auto& queue : live_queues()) {
        const auto left = std::max(core::Clock::duration::zero(), deadline - clock.now());
        auto draining = queue->close_and_drain(clock, left);
        drained = co_await std::move(draining) && drained;
    }
    if (drained) {
        LOG.info("✅ [SHUTDOWN] Feed stopped - every started message finished");
    } else {
        LOG.warn("⚠️ [SHUTDOWN] Feed messages still under way after {} s - left to the runtime's end",
                 SHUTDOWN_FEED_DRAIN.count());
    }
}

core::Task<void> stop_radar(core::Clock& clock) {
    const auto deadline = clock.deadline_after(SHUTDOWN_RADAR_DRAIN);
    while (radar::steps_pending() > 0) {
        if (clock.now() >= deadline) {
            LOG.warn("⚠️ [SHUTDOWN] {} radar steps and writes still under way after {} s - left to the runtime's end",
                     radar::steps_pending(), SHUTDOWN_RADAR_DRAIN.count());
            co_return;
        }
        co_await clock.sleep_until(std::min(deadline, clock.deadline_after(SHUTDOWN_RADAR_POLL)));
    }
    LOG.info("✅ [SHUTDOWN] Radar steps finished");
}

}  // namespace

void drain_at_shutdown(std::weak_ptr<feed::FeedMessageQueue> queue) {
    auto& d = drained_queues();
    std::lock_guard lock(d.mutex);
    std::erase_if(d.queues, [](const auto& weak) { return weak.expired(); });
    d.queues.push_back(std::move(queue));
}

core::Task<void> stop_tasks_in_order(core::Clock& clock) {
    LOG.info("🛑 [SHUTDOWN] Stopping the feed");
    co_await stop_feed(clock);
    co_await stop_radar(clock);
}

void shut_down_in_order(boost::asio::thread_pool& runtime, core::Clock& clock, core::BlockingPool& blocking) {
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    asio::co_spawn(runtime.get_executor(), stop_tasks_in_order(clock),
                   [stopped](std::exception_ptr) { stopped->set_value(); });
    if (done.wait_for(SHUTDOWN_FEED_DRAIN + SHUTDOWN_RADAR_DRAIN + kStopMargin) != std::future_status::ready) {
        LOG.warn("⚠️ [SHUTDOWN] The feed and the radar did not stop in time - stopping the runtime anyway");
    }
    LOG.info("🛑 [SHUTDOWN] Stopping the background tasks");
    runtime.stop();
    runtime.join();
    // Before the runtime goes: a request that ends later would wake its
    // coroutine while the runtime destroys it.
    blocking.stop();
    // The slot holds the pool whatever the state of the application object.
    if (auto pool = state::get_db_pool_clone()) {
        LOG.info("💾 [SHUTDOWN] Serving the queued database requests");
        pool->close();
        LOG.info("✅ [SHUTDOWN] Database closed");
    }
    LOG.info("👋 [SHUTDOWN] Agent stopped");
}

}  // namespace vexarin::app
