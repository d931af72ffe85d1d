// The feed's message queue between the read loop and the handler: the reader
// never waits on handling, a full lane holds the reader back until there is
// room (nothing lost, order kept), each token's messages stay in order while
// lanes run side by side, and closing discards what is queued.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/oneshot.hpp"
#include "feed/message_queue.hpp"

namespace vexarin::feed::test {
namespace {

// Messages are "mint/sequence"; "bad" does not read and "noise" is a kind
// nobody handles. With `hold` set each message waits for release_one().
class RecordingConsumer final : public FeedMessageConsumer {
public:
    core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const override {
        using Read = core::Result<std::optional<FeedMessage>>;
        if (text == "bad") return Read::failure(std::string(PARSE_FAILURE) + "syntax error");
        if (text == "noise") return std::optional<FeedMessage>();
        const auto slash = text.find('/');
        model::RawTransaction trade;
        trade.mint = std::string(text.substr(0, slash));
        trade.signature = std::string(text.substr(slash + 1));
        std::string mint = trade.mint;
        return std::optional<FeedMessage>(FeedMessage{std::move(mint), std::move(trade)});
    }

    core::Task<void> consume(FeedMessage message) override {
        auto& trade = std::get<model::RawTransaction>(message.body);
        if (hold) {
            auto [tx, rx] = core::oneshot<void>();
            {
                std::lock_guard lock(mutex);
                held.push_back(std::move(tx));
            }
            (void)co_await rx.receive();
        }
        if (interleave) {
            // Lets other lanes run in between, as a database round trip would.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        std::lock_guard lock(mutex);
        by_mint[trade.mint].push_back(std::stoi(trade.signature));
        order.push_back(trade.mint + "/" + trade.signature);
        if (++consumed == expected && done) done->set_value();
    }

    void release_one() {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(held.empty());
        held.front().send();
        held.pop_front();
    }

    bool hold = false;
    bool interleave = false;
    std::mutex mutex;
    std::deque<core::OneshotSender<void>> held;
    std::map<std::string, std::vector<int>> by_mint;
    std::vector<std::string> order;
    std::size_t consumed = 0;
    std::size_t expected = 0;
    std::optional<std::promise<void>> done;
};

class FeedMessageQueueTest : public ::testing::Test {
protected:
    void poll() {
        io_.restart();
        io_.poll();
    }

    // The read loop: hands the messages in one after another and counts
    // every hand-in that returned.
    core::Task<void> read_loop(std::shared_ptr<FeedMessageQueue> queue, std::vector<std::string> texts) {
        for (auto& text : texts) {
            co_await queue->handle_message(std::move(text));
            ++handed_in_;
        }
    }

    asio::io_context io_;
    std::shared_ptr<RecordingConsumer> consumer_ = std::make_shared<RecordingConsumer>();
    std::size_t handed_in_ = 0;
};

std::vector<std::string> numbered(const std::string& mint, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(mint + "/" + std::to_string(i));
    return out;
}

TEST_F(FeedMessageQueueTest, FullLaneHoldsTheReaderBackUntilThereIsRoomAndLosesNothing) {
    consumer_->hold = true;
    // The lane takes one message at a time from its channel.
    auto queue = FeedMessageQueue::create(io_.get_executor(), consumer_,
                                          {.lanes = 1, .lane_capacity = 2, .lane_running = 1});
    asio::co_spawn(io_, read_loop(queue, numbered("A", 1, 8)), asio::detached);
    poll();

    // One message in handling, two queued, the fourth hand-in waits: the
    // reader reads nothing more from its socket.
    EXPECT_EQ(handed_in_, 3u);
    EXPECT_EQ(queue->queued(), 3u);  // the waiting one included
    EXPECT_EQ(queue->back_pressure_episodes(), 1u);

    // Each handled message makes room for exactly one more.
    consumer_->release_one();
    poll();
    EXPECT_EQ(handed_in_, 4u);
    EXPECT_EQ(consumer_->consumed, 1u);

    while (consumer_->consumed < 8) {
        consumer_->release_one();
        poll();
    }
    EXPECT_EQ(handed_in_, 8u);
    EXPECT_EQ(consumer_->by_mint["A"], (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(queue->queued(), 0u);
    EXPECT_EQ(queue->back_pressure_episodes(), 1u);  // one episode, however many waits

    // With room again the next message goes in without a wait or a new episode.
    asio::co_spawn(io_, read_loop(queue, {"A/9"}), asio::detached);
    poll();
    EXPECT_EQ(handed_in_, 9u);
    EXPECT_EQ(queue->back_pressure_episodes(), 1u);
    consumer_->release_one();
    poll();
    EXPECT_EQ(consumer_->consumed, 9u);
}

TEST_F(FeedMessageQueueTest, UnreadableAndIgnoredTextNeverReachesTheLanes) {
    auto queue = FeedMessageQueue::create(io_.get_executor(), consumer_, {.lanes = 2, .lane_capacity = 1});
    asio::co_spawn(io_, read_loop(queue, {"bad", "noise", "A/1", "bad", "A/2"}), asio::detached);
    poll();
    EXPECT_EQ(handed_in_, 5u);
    EXPECT_EQ(consumer_->order, (std::vector<std::string>{"A/1", "A/2"}));
    EXPECT_EQ(queue->back_pressure_episodes(), 0u);
}

TEST_F(FeedMessageQueueTest, EachTokenKeepsItsOrderWhileLanesRunSideBySide) {
    constexpr int kMints = 24;
    constexpr int kPerMint = 150;
    consumer_->interleave = true;
    consumer_->expected = kMints * kPerMint;
    consumer_->done.emplace();
    auto finished = consumer_->done->get_future();

    // Small lanes, so the reader is held back often on the way.
    auto queue = FeedMessageQueue::create(io_.get_executor(), consumer_, {.lanes = 4, .lane_capacity = 3});
    std::vector<std::string> texts;
    for (int i = 1; i <= kPerMint; ++i) {
        for (int m = 0; m < kMints; ++m) texts.push_back("Mint" + std::to_string(m) + "/" + std::to_string(i));
    }
    auto work = asio::make_work_guard(io_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([this] { io_.run(); });
    asio::co_spawn(io_, read_loop(queue, texts), asio::detached);
    finished.wait();
    work.reset();
    queue->close();  // ends the lanes' tasks, so the threads run out of work
    for (auto& t : threads) t.join();

    std::lock_guard lock(consumer_->mutex);
    ASSERT_EQ(consumer_->by_mint.size(), static_cast<std::size_t>(kMints));
    std::vector<int> expected;
    for (int i = 1; i <= kPerMint; ++i) expected.push_back(i);
    for (const auto& [mint, seen] : consumer_->by_mint) EXPECT_EQ(seen, expected) << mint;
}

TEST_F(FeedMessageQueueTest, ClosingDiscardsWhatIsQueuedAndReleasesAWaitingReader) {
    consumer_->hold = true;
    auto queue = FeedMessageQueue::create(io_.get_executor(), consumer_,
                                          {.lanes = 1, .lane_capacity = 3, .lane_running = 1});
    asio::co_spawn(io_, read_loop(queue, numbered("A", 1, 6)), asio::detached);
    poll();
    ASSERT_EQ(handed_in_, 4u);  // 1 in handling, 3 queued, the 5th waits

    // The three queued and the waiting one are discarded; the reader's wait
    // ends, and so does its loop's last hand-in (refused). A shutdown drops
    // the queue rather than closing it: nothing more is handled either way.
    EXPECT_EQ(queue->close(), 4u);
    poll();
    EXPECT_EQ(handed_in_, 6u);
    EXPECT_EQ(queue->close(), 0u);

    // The message in handling finishes; nothing queued is handled after it.
    consumer_->release_one();
    poll();
    EXPECT_EQ(consumer_->order, (std::vector<std::string>{"A/1"}));
    EXPECT_TRUE(consumer_->held.empty());

    asio::co_spawn(io_, read_loop(queue, {"A/7"}), asio::detached);
    poll();
    EXPECT_EQ(handed_in_, 7u);
    EXPECT_EQ(consumer_->consumed, 1u);
}

TEST_F(FeedMessageQueueTest, DroppingTheQueueAtShutdownDiscardsWhatIsQueued) {
    consumer_->hold = true;
    auto queue = FeedMessageQueue::create(io_.get_executor(), consumer_, {.lanes = 1, .lane_capacity = 3});
    asio::co_spawn(io_, read_loop(queue, numbered("A", 1, 4)), asio::detached);
    poll();
    ASSERT_EQ(handed_in_, 4u);  // 1 in handling, 3 queued, no hand-in waiting
    ASSERT_EQ(queue->queued(), 3u);

    queue.reset();
    consumer_->release_one();
    poll();
    // The lane's task finishes the message it had and takes no other.
    EXPECT_EQ(consumer_->order, (std::vector<std::string>{"A/1"}));
    EXPECT_TRUE(consumer_->held.empty());
}


// A consumer that starts messages in two parts, as the handler starts
// trades: start() records "start N" and hands back a rest that waits for its
// own release (as an insert waits for its commit) and records "finish N".
// Numbers are unique across tokens.
// Messages numbered from 100 are handed back whole ("whole N" when consumed);
// those numbered from 200 wait at their gate ("gate N") for open_gate(N)
// before they start, as a gate waits for a metadata read.
class StagedConsumer final : public FeedMessageConsumer {
public:
    // "N" is message N of token A, "B:N" message N of token B.
    core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const override {
        model::RawTransaction trade;
        const auto colon = text.find(':');
        trade.mint = colon == std::string_view::npos ? "A" : std::string(text.substr(0, colon));
        trade.signature = std::string(colon == std::string_view::npos ? text : text.substr(colon + 1));
        std::string mint = trade.mint;
        return std::optional<FeedMessage>(FeedMessage{std::move(mint), std::move(trade)});
    }
    core::Task<void> consume(FeedMessage message) override {
        log.push_back("whole " + std::get<model::RawTransaction>(message.body).signature);
        co_return;
    }
    core::Task<StartedMessage> start(FeedMessage message) override {
        const std::string n = std::get<model::RawTransaction>(message.body).signature;
        if (std::stoi(n) >= 200) {
            log.push_back("gate " + n);
            auto [tx, rx] = core::oneshot<void>();
            gates.emplace(std::stoi(n), std::move(tx));
            (void)co_await rx.receive();
        } else if (std::stoi(n) >= 100) {
            co_return StartedMessage{std::nullopt, std::move(message)};
        }
        log.push_back("start " + n);
        auto [tx, rx] = core::oneshot<void>();
        releases.emplace(std::stoi(n), std::move(tx));
        co_return StartedMessage{finish(n, std::move(rx)), std::nullopt};
    }
    void release(int n) {
        auto it = releases.find(n);
        ASSERT_NE(it, releases.end());
        it->second.send();
        releases.erase(it);
    }
    void open_gate(int n) {
        auto it = gates.find(n);
        ASSERT_NE(it, gates.end());
        it->second.send();
        gates.erase(it);
    }
    std::vector<std::string> log;
    std::map<int, core::OneshotSender<void>> releases;
    std::map<int, core::OneshotSender<void>> gates;

private:
    core::Task<void> finish(std::string n, core::OneshotReceiver<void> released) {
        (void)co_await released.receive();
        log.push_back("finish " + n);
    }
};

class FeedLanePipelineTest : public FeedMessageQueueTest {
protected:
    std::shared_ptr<FeedMessageQueue> queue_with(std::shared_ptr<StagedConsumer> consumer) {
        return FeedMessageQueue::create(io_.get_executor(), consumer, {.lanes = 1, .lane_capacity = 512});
    }
    std::shared_ptr<StagedConsumer> staged_ = std::make_shared<StagedConsumer>();
};

std::vector<std::string> texts(std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(std::to_string(n));
    return out;
}

TEST_F(FeedLanePipelineTest, WaitingMessagesStartBeforeEarlierRestsFinishAndRestsFinishInOrder) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, texts({1, 2, 3})), asio::detached);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "start 2", "start 3"}));

    // A later rest released first waits for the earlier ones.
    staged_->release(3);
    poll();
    EXPECT_EQ(staged_->log.size(), 3u);
    staged_->release(1);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 1");
    staged_->release(2);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "start 2", "start 3", "finish 1", "finish 2",
                                                      "finish 3"}));
}

TEST_F(FeedLanePipelineTest, AMessageHandedBackWholeWaitsForEveryEarlierRestAndHoldsTheLaterOnes) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, texts({1, 2, 100, 3})), asio::detached);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "start 2"}));
    staged_->release(1);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 1") << "the whole message still waits for 2";
    staged_->release(2);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "start 2", "finish 1", "finish 2", "whole 100",
                                                      "start 3"}));
    staged_->release(3);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 3");
}

TEST_F(FeedLanePipelineTest, ATokensSlowRestHoldsUpOnlyThatTokensLaterRests) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, {"1", "B:2", "3", "B:4"}), asio::detached);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "start 2", "start 3", "start 4"}));

    // Token B finishes while A's first rest still waits for its commit.
    staged_->release(4);
    staged_->release(2);
    staged_->release(3);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.begin() + 4, staged_->log.end()),
              (std::vector<std::string>{"finish 2", "finish 4"}));
    staged_->release(1);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.begin() + 6, staged_->log.end()),
              (std::vector<std::string>{"finish 1", "finish 3"}));
}

TEST_F(FeedLanePipelineTest, AMessageHandedBackWholeHoldsBackOnlyItsOwnToken) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, {"1", "B:2", "100", "B:3", "4", "B:5", "6"}), asio::detached);
    poll();
    // The whole message waits for A's rest; A's later messages are held back
    // behind it while B goes on.
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "start 2", "start 3", "start 5"}));
    EXPECT_EQ(queue->queued(), 2u) << "held back, not yet started";
    staged_->release(2);
    staged_->release(3);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 3");
    staged_->release(1);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.begin() + 6, staged_->log.end()),
              (std::vector<std::string>{"finish 1", "whole 100", "start 4", "start 6"}));
    // The held back ones finish in their order, after the whole message.
    staged_->release(6);
    staged_->release(5);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 5");
    staged_->release(4);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.end() - 2, staged_->log.end()),
              (std::vector<std::string>{"finish 4", "finish 6"}));
    EXPECT_EQ(queue->queued(), 0u);

    // Once released, the token's next message starts at once.
    asio::co_spawn(io_, read_loop(queue, {"7"}), asio::detached);
    poll();
    EXPECT_EQ(staged_->log.back(), "start 7");
    staged_->release(7);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 7");
}

TEST_F(FeedLanePipelineTest, AWholeMessageHeldBackIsHandledInItsPlace) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, {"1", "100", "2", "101", "3"}), asio::detached);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1"}));
    staged_->release(1);
    poll();
    // 2 starts after the first whole message; the second waits for 2's rest,
    // and 3 for the second.
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "finish 1", "whole 100", "start 2"}));
    staged_->release(2);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.begin() + 4, staged_->log.end()),
              (std::vector<std::string>{"finish 2", "whole 101", "start 3"}));
    staged_->release(3);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 3");
    EXPECT_EQ(queue->queued(), 0u);
}

TEST_F(FeedLanePipelineTest, ClosingDiscardsHeldBackMessages) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, {"1", "100", "2", "3"}), asio::detached);
    poll();
    EXPECT_EQ(queue->close(), 2u);
    staged_->release(1);
    poll();
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"start 1", "finish 1", "whole 100"}));
}

TEST_F(FeedLanePipelineTest, ATokenWaitingAtItsGateHoldsUpOnlyItsOwnLaterMessages) {
    auto queue = queue_with(staged_);
    asio::co_spawn(io_, read_loop(queue, {"200", "B:1", "2", "B:3"}), asio::detached);
    poll();
    // B starts and finishes while A's first message still waits at its gate;
    // A's next message waits behind it.
    EXPECT_EQ(staged_->log, (std::vector<std::string>{"gate 200", "start 1", "start 3"}));
    EXPECT_EQ(queue->queued(), 1u) << "A's second message, not yet started";
    staged_->release(1);
    staged_->release(3);
    poll();
    EXPECT_EQ(staged_->log.back(), "finish 3");

    staged_->open_gate(200);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.begin() + 5, staged_->log.end()),
              (std::vector<std::string>{"start 200", "start 2"}));
    staged_->release(2);
    poll();
    EXPECT_EQ(staged_->log.back(), "start 2") << "A's rests finish in order";
    staged_->release(200);
    poll();
    EXPECT_EQ(std::vector<std::string>(staged_->log.end() - 2, staged_->log.end()),
              (std::vector<std::string>{"finish 200", "finish 2"}));
    EXPECT_EQ(queue->queued(), 0u);
}

TEST_F(FeedLanePipelineTest, ALaneTakesAtMostItsLimitOfUnfinishedMessages) {
    auto queue = FeedMessageQueue::create(io_.get_executor(), staged_,
                                          {.lanes = 1, .lane_capacity = 512, .lane_running = 64});
    std::vector<std::string> all;
    for (int n = 1; n <= 70; ++n) all.push_back(std::to_string(n));
    asio::co_spawn(io_, read_loop(queue, all), asio::detached);
    poll();
    EXPECT_EQ(staged_->log.size(), 64u);
    EXPECT_EQ(staged_->log.back(), "start 64");
    // Each finished rest makes room for one more start.
    staged_->release(1);
    poll();
    EXPECT_EQ(staged_->log.back(), "start 65");
    for (int n = 2; n <= 70; ++n) {
        staged_->release(n);
        poll();
    }
    EXPECT_EQ(staged_->log.size(), 140u);
    EXPECT_EQ(staged_->log.back(), "finish 70");
    EXPECT_EQ(queue->queued(), 0u);
}

// A burst handed in while the lane's task waits wakes the task once: it takes
// the whole burst in that turn. Counted in handlers the runtime runs: once the
// reader (on a runtime of its own) has handed the burst in, starting it costs
// each message its starter and its rest, plus the lane's task once per time
// it is woken.
TEST_F(FeedLanePipelineTest, ALaneWokenForABurstTakesTheWholeBurstInOneTurn) {
    auto lane_wake_ups = [this](int burst) -> std::optional<std::size_t> {
        auto consumer = std::make_shared<StagedConsumer>();
        auto queue = FeedMessageQueue::create(io_.get_executor(), consumer, {.lanes = 1, .lane_capacity = 512});
        poll();  // the lane's task now waits for a message
        std::vector<std::string> all;
        for (int n = 1; n <= burst; ++n) all.push_back("T" + std::to_string(n) + ":" + std::to_string(n));
        asio::io_context reader;
        handed_in_ = 0;
        asio::co_spawn(reader, read_loop(queue, all), asio::detached);
        reader.run();
        EXPECT_EQ(handed_in_, static_cast<std::size_t>(burst));
        io_.restart();
        const std::size_t ran = io_.poll();
        EXPECT_EQ(consumer->log.size(), static_cast<std::size_t>(burst));
        for (int n = 1; n <= burst; ++n) consumer->release(n);
        poll();
        queue->close();
        poll();
        if (::testing::Test::HasFailure()) return std::nullopt;
        return ran;
    };
    // A single message: the task's wake-up, the token's starter and its rest.
    const auto one = lane_wake_ups(1);
    const auto ten = lane_wake_ups(10);
    ASSERT_TRUE(one && ten);
    const std::size_t per_message = *one - 1;
    EXPECT_EQ(*ten - 10 * per_message, 1u);
}

}  // namespace
}  // namespace vexarin::feed::test
