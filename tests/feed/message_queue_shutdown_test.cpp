// The feed's message queue at the end of the process: closing it and waiting
// for what was already started to finish (the ordered shutdown does that
// while the runtime still runs), and the runtime's executor going away with
// handling still suspended in it, which must destroy the suspended tasks
// without waking anything that goes with them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "feed/message_queue.hpp"

namespace vexarin::feed::test {
namespace {

using namespace std::chrono_literals;

// Each message "N" of token A starts at once and leaves a rest of two steps,
// as a trade's insert waits for its commit and then for its announcement: the
// rest waits for pass(N, 1), then for pass(N, 2) (that wait begins only once
// the first has passed), then records "finish N".
class TwoStepConsumer final : public FeedMessageConsumer {
public:
    core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const override {
        model::RawTransaction trade;
        trade.mint = "A";
        trade.signature = std::string(text);
        return std::optional<FeedMessage>(FeedMessage{"A", std::move(trade)});
    }
    core::Task<void> consume(FeedMessage) override { co_return; }
    core::Task<StartedMessage> start(FeedMessage message) override {
        const int n = std::stoi(std::get<model::RawTransaction>(message.body).signature);
        auto [tx, rx] = core::oneshot<void>();
        steps.insert_or_assign({n, 1}, std::move(tx));
        co_return StartedMessage{rest(n, std::move(rx)), std::nullopt};
    }
    void pass(int n, int step) {
        auto it = steps.find({n, step});
        ASSERT_NE(it, steps.end()) << n << "/" << step;
        it->second.send();
        steps.erase(it);
    }
    std::vector<std::string> finished;
    std::map<std::pair<int, int>, core::OneshotSender<void>> steps;

private:
    core::Task<void> rest(int n, core::OneshotReceiver<void> first) {
        (void)co_await first.receive();
        auto [tx, rx] = core::oneshot<void>();
        steps.insert_or_assign({n, 2}, std::move(tx));
        (void)co_await rx.receive();
        finished.push_back(std::to_string(n));
    }
};

core::Task<void> hand_in(std::shared_ptr<FeedMessageQueue> queue, std::vector<std::string> texts) {
    for (auto& text : texts) co_await queue->handle_message(std::move(text));
}

void poll(asio::io_context& io) {
    io.restart();
    io.poll();
}

// Message 1's rest waits at its second step, message 2's rest waits for
// message 1's, message 3 is still queued.
std::shared_ptr<FeedMessageQueue> queue_mid_burst(asio::io_context& io, const std::shared_ptr<TwoStepConsumer>& consumer) {
    // One message taken at a time: the third stays queued.
    auto queue = FeedMessageQueue::create(io.get_executor(), consumer, {.lanes = 1, .lane_capacity = 8, .lane_running = 2});
    asio::co_spawn(io, hand_in(queue, {"1", "2", "3"}), asio::detached);
    poll(io);
    consumer->pass(1, 1);
    poll(io);
    return queue;
}

TEST(FeedMessageQueueShutdown, ExecutorGoingAwayWithRestsSuspendedWakesNothingThatGoesWithIt) {
    // A rest that finishes wakes the token's next rest. Destroyed unfinished
    // along with the executor it must not: that rest's wait belongs to the
    // executor being torn down. Message 1's rest waits on the newest wait of
    // all, so the executor destroys it first.
    auto consumer = std::make_shared<TwoStepConsumer>();
    {
        asio::io_context io;
        auto queue = queue_mid_burst(io, consumer);
        ASSERT_EQ(consumer->steps.size(), 2u);  // message 1's second step, message 2's first
        ASSERT_EQ(queue->queued(), 1u);
        queue.reset();
    }
    EXPECT_TRUE(consumer->finished.empty());
}

TEST(FeedMessageQueueShutdown, ClosingAndDrainingDiscardsTheQueuedAndWaitsForWhatStarted) {
    auto consumer = std::make_shared<TwoStepConsumer>();
    asio::io_context io;
    core::VirtualClock clock;
    auto queue = queue_mid_burst(io, consumer);

    auto drained = core::test::spawn(io, queue->close_and_drain(clock, 5s));
    poll(io);
    EXPECT_TRUE(drained->pending()) << "two rests still run";
    EXPECT_EQ(queue->queued(), 0u) << "the queued message is discarded";

    consumer->pass(1, 2);
    poll(io);
    consumer->pass(2, 1);
    poll(io);
    EXPECT_TRUE(drained->pending());
    consumer->pass(2, 2);
    poll(io);
    ASSERT_TRUE(drained->value);
    EXPECT_TRUE(*drained->value);
    EXPECT_EQ(consumer->finished, (std::vector<std::string>{"1", "2"}));

    // Drained already: at once.
    auto again = core::test::spawn(io, queue->close_and_drain(clock, 5s));
    poll(io);
    ASSERT_TRUE(again->value);
    EXPECT_TRUE(*again->value);
}

TEST(FeedMessageQueueShutdown, DrainingGivesUpAfterItsLimit) {
    auto consumer = std::make_shared<TwoStepConsumer>();
    asio::io_context io;
    core::VirtualClock clock;
    auto queue = queue_mid_burst(io, consumer);

    auto drained = core::test::spawn(io, queue->close_and_drain(clock, 5s));
    clock.run_for(io, 4s);
    EXPECT_TRUE(drained->pending());
    clock.run_for(io, 1s);
    ASSERT_TRUE(drained->value);
    EXPECT_FALSE(*drained->value);
    // What still runs finishes later all the same.
    consumer->pass(1, 2);
    poll(io);
    EXPECT_EQ(consumer->finished, (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace vexarin::feed::test
