// The process's ordered stop, on a runtime that still runs: the feed's queue
// closes (what is queued is discarded) and what it started finishes, then the
// radar's steps that those messages started finish, and only then does the
// stop return for the runtime to go; each wait is bounded.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/shutdown.hpp"
#include "cache/mem_cache.hpp"
#include "core/async_test_util.hpp"
#include "core/blocking_pool.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "feed/message_queue.hpp"
#include "radar/transaction_processing.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMint = "ShutdownMint1111111111111111111111111111111";

// Each message "N" starts at once and leaves a rest that waits for its
// commit (commit(N)), then hands the trade to the radar as the feed's
// handler does; the radar's rebuild of the token waits for rebuilt().
class FeedAndRadar final : public feed::FeedMessageConsumer {
public:
    explicit FeedAndRadar(std::vector<std::string>& log) : log_(log) {
        radar_.rebuild = [this](std::string mint) { return rebuild(std::move(mint)); };
    }

    core::Result<std::optional<feed::FeedMessage>> read_message(std::string_view text) const override {
        model::RawTransaction trade;
        trade.mint = kMint;
        trade.signature = std::string(text);
        return std::optional<feed::FeedMessage>(feed::FeedMessage{kMint, std::move(trade)});
    }
    core::Task<void> consume(feed::FeedMessage) override { co_return; }
    core::Task<feed::StartedMessage> start(feed::FeedMessage message) override {
        auto trade = std::get<model::RawTransaction>(std::move(message.body));
        auto [tx, rx] = core::oneshot<void>();
        commits_.push_back(std::move(tx));
        co_return feed::StartedMessage{rest(std::move(trade), std::move(rx)), std::nullopt};
    }

    void commit() {
        ASSERT_FALSE(commits_.empty());
        commits_.front().send();
        commits_.erase(commits_.begin());
    }
    void rebuilt() {
        ASSERT_TRUE(rebuild_gate_);
        rebuild_gate_->send();
        rebuild_gate_.reset();
    }

private:
    core::Task<void> rest(model::RawTransaction trade, core::OneshotReceiver<void> committed) {
        (void)co_await committed.receive();
        log_.push_back("stored " + trade.signature);
        if (auto step = radar::hand_over_token_transaction(std::move(trade), radar_)) {
            asio::co_spawn(co_await asio::this_coro::executor, std::move(*step), asio::detached);
        }
    }
    core::Task<core::Result<model::LiveTokenData>> rebuild(std::string mint) {
        auto [tx, rx] = core::oneshot<void>();
        rebuild_gate_.emplace(std::move(tx));
        (void)co_await rx.receive();
        log_.push_back("rebuilt");
        model::LiveTokenData token;
        token.mint = std::move(mint);
        co_return token;
    }

    std::vector<std::string>& log_;
    radar::TransactionProcessingServices radar_;
    std::vector<core::OneshotSender<void>> commits_;
    std::optional<core::OneshotSender<void>> rebuild_gate_;
};

core::Task<void> hand_in(std::shared_ptr<feed::FeedMessageQueue> queue, std::vector<std::string> texts) {
    for (auto& text : texts) co_await queue->handle_message(std::move(text));
}

class OrderedShutdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One message under way at a time: the second stays queued.
        queue_ = feed::FeedMessageQueue::create(io_.get_executor(), consumer_, {.lanes = 1, .lane_running = 1});
        drain_at_shutdown(queue_);
        asio::co_spawn(io_, hand_in(queue_, {"1", "2"}), asio::detached);
        run_ready();
        ASSERT_EQ(queue_->queued(), 1u);
        stopping_ = core::test::spawn(io_, stop_tasks_in_order(clock_));
        run_ready();
    }
    void TearDown() override { cache::remove_from_mem_cache(kMint); }

    void run_ready() { core::VirtualClock::run_ready(io_); }
    // Past the radar's next count of its pending steps.
    void next_count() { clock_.run_for(io_, SHUTDOWN_RADAR_POLL); }

    // The consumer outlives the io_context: its gates must not close while
    // the io_context destroys the tasks that wait on them.
    std::vector<std::string> log_;
    std::shared_ptr<FeedAndRadar> consumer_ = std::make_shared<FeedAndRadar>(log_);
    asio::io_context io_;
    core::VirtualClock clock_;
    std::shared_ptr<feed::FeedMessageQueue> queue_;
    std::shared_ptr<core::test::Outcome<void>> stopping_;
};

TEST_F(OrderedShutdownTest, TheFeedFinishesWhatItStartedThenTheRadarItsStepsAndOnlyThenTheStopReturns) {
    EXPECT_EQ(queue_->queued(), 0u) << "the queued message is discarded";
    EXPECT_TRUE(stopping_->pending());

    consumer_->commit();
    next_count();
    EXPECT_EQ(log_, (std::vector<std::string>{"stored 1"}));
    EXPECT_EQ(radar::steps_pending(), 1u);
    EXPECT_TRUE(stopping_->pending()) << "the stop returned with a radar step under way";

    consumer_->rebuilt();
    next_count();
    EXPECT_EQ(log_, (std::vector<std::string>{"stored 1", "rebuilt"}));
    EXPECT_TRUE(stopping_->finished());
    EXPECT_EQ(radar::steps_pending(), 0u);
}

std::vector<std::string> warnings_in(const core::LogCapture& log) {
    std::vector<std::string> warnings;
    for (const auto& r : log.records()) {
        if (r.level == core::LogLevel::Warn) warnings.push_back(r.message);
    }
    return warnings;
}

TEST_F(OrderedShutdownTest, AFeedMessageThatNeverFinishesHoldsTheStopOnlyUntilItsBound) {
    core::LogCapture log;
    clock_.run_for(io_, SHUTDOWN_FEED_DRAIN - 1ms);
    EXPECT_TRUE(stopping_->pending());
    clock_.run_for(io_, 1ms);
    EXPECT_TRUE(stopping_->finished());
    EXPECT_EQ(warnings_in(log), (std::vector<std::string>{
                                    "⚠️ [SHUTDOWN] Feed messages still under way after 5 s - left to the runtime's end"}));
}

TEST_F(OrderedShutdownTest, ARadarStepThatNeverFinishesHoldsTheStopOnlyUntilItsBound) {
    core::LogCapture log;
    consumer_->commit();  // the feed drains; its trade's radar step never ends
    next_count();
    clock_.run_for(io_, SHUTDOWN_RADAR_DRAIN - 2 * SHUTDOWN_RADAR_POLL);
    EXPECT_TRUE(stopping_->pending());
    clock_.run_for(io_, 2 * SHUTDOWN_RADAR_POLL);
    EXPECT_TRUE(stopping_->finished());
    EXPECT_EQ(warnings_in(log),
              (std::vector<std::string>{
                  "⚠️ [SHUTDOWN] 1 radar steps and writes still under way after 5 s - left to the runtime's end"}));
    consumer_->rebuilt();  // no step left behind for the next test
    run_ready();
    EXPECT_EQ(radar::steps_pending(), 0u);
}

// Runs a function when the thread whose copy it is ends.
struct AtThreadEnd {
    std::function<void()> run;
    ~AtThreadEnd() {
        if (run) std::exchange(run, nullptr)();
    }
};

struct HeldJob {
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<bool> ended{false};
};

// Awaits a blocking job that goes on until it is released.
core::Task<int> await_held_job(core::BlockingPool& blocking, HeldJob& held) {
    auto job = blocking.run([&held, released = held.release.get_future()] {
        held.started.set_value();
        released.wait();
        held.ended = true;
        return 7;
    });
    co_return co_await std::move(job);
}

// A blocking job under way when the runtime stops ends, its wake-up sent,
// before the stop returns and so before the runtime can go; the pool starts
// no job after it. The job goes on until the blocking pool's other thread,
// idle, has ended, which only the pool's own stop does: so it is still under
// way when the runtime has stopped, and it ends before the stop returns only
// when the stop waits for the pool.
TEST(ShutdownOrder, TheBlockingJobsUnderWayEndBeforeTheStopReturnsAndNoneStartsAfter) {
    HeldJob held;  // outlives the pool's threads, whatever the stop did
    core::BlockingPool blocking(2);
    asio::thread_pool runtime(3);
    auto awaiting = core::test::spawn(runtime, await_held_job(blocking, held));
    held.started.get_future().wait();
    std::promise<void> watched;
    asio::post(blocking.executor(), [&held, &watched] {
        thread_local AtThreadEnd at_pool_thread_end;
        at_pool_thread_end.run = [&held] { held.release.set_value(); };
        watched.set_value();
    });
    watched.get_future().wait();

    shut_down_in_order(runtime, core::system_clock(), blocking);
    EXPECT_TRUE(held.ended.load()) << "the job was still under way when the runtime could go";
    EXPECT_TRUE(awaiting->pending()) << "the runtime had stopped before the job ended";

    asio::io_context io;
    auto late = core::test::spawn(io, blocking.run([] { return 1; }));
    io.run();
    ASSERT_TRUE(late->error);
    try {
        std::rethrow_exception(late->error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "blocking pool stopped");
    }
}

}  // namespace
}  // namespace vexarin::app
