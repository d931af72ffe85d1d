#include "feed/message_queue.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::feed {

namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

using ErrorCode = boost::system::error_code;

class HandlerConsumer final : public FeedMessageConsumer {
public:
    explicit HandlerConsumer(std::shared_ptr<FeedMessageHandler> handler) : handler_(std::move(handler)) {}
    core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const override {
        return handler_->read_message(text);
    }
    core::Task<void> consume(FeedMessage message) override { return handler_->handle_and_log(std::move(message)); }
    core::Task<StartedMessage> start(FeedMessage message) override { return handler_->start(std::move(message)); }

private:
    std::shared_ptr<FeedMessageHandler> handler_;
};

}  // namespace

struct FeedMessageQueue::Lane {
    Lane(const core::Executor& executor, std::size_t capacity) : channel(executor, capacity) {}
    asio::experimental::concurrent_channel<void(ErrorCode, FeedMessage)> channel;
    // Queued and not yet taken by the lane's task. Signed: a hand-in racing
    // close() may take one off after close() counted the lane empty.
    std::atomic<std::int64_t> depth{0};
    std::atomic<bool> closed{false};
};

namespace {

// Runs one part of a message's handling: a failure is logged and the lane
// goes on (one message's failure must not stop its token's lane).
template <typename T>
core::Task<std::optional<T>> guarded(core::Task<T> part) {
    try {
        co_return co_await std::move(part);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        LOG.warn("⚠️ [FEED] Message handling failed: {}", core::log_text(e.what()));
    } catch (const std::exception& e) {
        LOG.warn("⚠️ [FEED] Message handling failed: {}", core::log_text(e.what()));
    }
    co_return std::nullopt;
}

core::Task<void> run_part(core::Task<void> part) {
    auto finished = [](core::Task<void> p) -> core::Task<bool> {
        co_await std::move(p);
        co_return true;
    };
    (void)co_await guarded(finished(std::move(part)));
}

// The lane's task: its messages started one at a time in the order they
// came, the rests of started messages finished in the same order. The lane
// starts every message already waiting (up to kRestsInFlight unfinished) before
// it waits for the oldest rest, so the inserts of a burst on one token go to
// the pool together instead of one commit each. A message handed back whole
// waits until every earlier rest is done. It holds the lane and the
// consumer, never the queue, so dropping the queue closes the lane and ends
// the task.
constexpr std::size_t kRestsInFlight = 64;

core::Task<void> run_lane(std::shared_ptr<FeedMessageQueue::Lane> lane, std::shared_ptr<FeedMessageConsumer> consumer) {
    std::deque<core::Task<void>> rests;
    auto finish_oldest = [&rests]() -> core::Task<void> {
        core::Task<void> oldest = std::move(rests.front());
        rests.pop_front();
        co_await run_part(std::move(oldest));
    };
    for (;;) {
        std::optional<FeedMessage> next;
        if (rests.empty()) {
            auto [ec, message] = co_await lane->channel.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            next = std::move(message);
        } else if (rests.size() < kRestsInFlight) {
            (void)lane->channel.try_receive([&next](ErrorCode ec, FeedMessage message) {
                if (!ec) next = std::move(message);
            });
        }
        if (!next) {
            co_await finish_oldest();
            continue;
        }
        if (lane->closed.load()) {
            // What was started is finished: its inserts are queued already.
            while (!rests.empty()) co_await finish_oldest();
            co_return;
        }
        lane->depth.fetch_sub(1);
        auto starting = guarded(consumer->start(std::move(*next)));
        std::optional<StartedMessage> started = co_await std::move(starting);
        if (!started) continue;
        if (started->after_earlier) {
            while (!rests.empty()) co_await finish_oldest();
            co_await run_part(consumer->consume(std::move(*started->after_earlier)));
        } else if (started->rest) {
            rests.push_back(std::move(*started->rest));
        }
    }
}

}  // namespace

std::shared_ptr<FeedMessageConsumer> consumer_of(std::shared_ptr<FeedMessageHandler> handler) {
    return std::make_shared<HandlerConsumer>(std::move(handler));
}

FeedMessageQueue::FeedMessageQueue(std::shared_ptr<FeedMessageConsumer> consumer, FeedQueueOptions options)
    : consumer_(std::move(consumer)) {
    lanes_.reserve(options.lanes);
}

std::shared_ptr<FeedMessageQueue> FeedMessageQueue::create(core::Executor executor,
                                                           std::shared_ptr<FeedMessageConsumer> consumer,
                                                           FeedQueueOptions options) {
    if (options.lanes == 0) options.lanes = 1;
    if (options.lane_capacity == 0) options.lane_capacity = 1;
    std::shared_ptr<FeedMessageQueue> queue(new FeedMessageQueue(consumer, options));
    for (std::size_t i = 0; i < options.lanes; ++i) {
        auto lane = std::make_shared<Lane>(executor, options.lane_capacity);
        queue->lanes_.push_back(lane);
        asio::co_spawn(executor, run_lane(std::move(lane), consumer), asio::detached);
    }
    return queue;
}

std::shared_ptr<FeedMessageQueue> FeedMessageQueue::create(core::Executor executor,
                                                           std::shared_ptr<FeedMessageHandler> handler,
                                                           FeedQueueOptions options) {
    return create(std::move(executor), consumer_of(std::move(handler)), options);
}

FeedMessageQueue::~FeedMessageQueue() {
    // Only flags and counts: a queue dropped while its runtime shuts down
    // must not post to it. The lanes' tasks drop whatever they still take and
    // go with the runtime.
    if (closed_.exchange(true)) return;
    std::size_t discarded = 0;
    for (const auto& lane : lanes_) {
        lane->closed.store(true);
        discarded += static_cast<std::size_t>(std::max<std::int64_t>(0, lane->depth.exchange(0)));
    }
    if (discarded > 0) LOG.warn("⚠️ [FEED] Feed message queue closed - {} queued messages discarded", discarded);
}

std::size_t FeedMessageQueue::lane_of(std::string_view mint) const {
    return std::hash<std::string_view>{}(mint) % lanes_.size();
}

core::Task<void> FeedMessageQueue::handle_message(std::string text) {
    core::Result<std::optional<FeedMessage>> read = consumer_->read_message(text);
    if (!read) {
        // Unreadable feed text is the feed's problem and may come in floods.
        LOG.debug("⚠️ [FEED] {}", core::log_text(read.error()));
        co_return;
    }
    if (!*read || closed_.load()) co_return;
    FeedMessage message = std::move(**read);
    // The lane is held here: a close meanwhile leaves it valid.
    std::shared_ptr<Lane> lane = lanes_[lane_of(message.mint)];

    lane->depth.fetch_add(1);
    if (lane->channel.try_send(ErrorCode{}, std::move(message))) {
        end_episode_if_any();
        co_return;
    }
    if (lane->closed.load()) {
        lane->depth.fetch_sub(1);
        co_return;
    }
    if (!in_episode_.exchange(true)) {
        episodes_.fetch_add(1);
        LOG.warn("⏸️ [FEED] Message queue full ({} messages waiting) - reading from the feed paused until there is room",
                 queued());
    }
    waits_in_episode_.fetch_add(1);
    try {
        auto [ec] = co_await lane->channel.async_send(ErrorCode{}, std::move(message), asio::as_tuple(asio::use_awaitable));
        // Closed meanwhile: close() has counted it as discarded.
        if (ec && !lane->closed.load()) lane->depth.fetch_sub(1);
    } catch (...) {
        if (!lane->closed.load()) lane->depth.fetch_sub(1);
        throw;
    }
}

void FeedMessageQueue::end_episode_if_any() {
    if (!in_episode_.exchange(false)) return;
    LOG.info("▶️ [FEED] Message queue has room again after {} waits - reading from the feed resumed",
             waits_in_episode_.exchange(0));
}

std::size_t FeedMessageQueue::close() {
    if (closed_.exchange(true)) return 0;
    std::size_t discarded = 0;
    for (const auto& lane : lanes_) {
        lane->closed.store(true);
        discarded += static_cast<std::size_t>(std::max<std::int64_t>(0, lane->depth.exchange(0)));
        // Waiting hand-ins are cancelled first (close leaves them waiting),
        // then the lane's task is woken to end.
        lane->channel.cancel();
        lane->channel.close();
    }
    if (discarded > 0) LOG.warn("⚠️ [FEED] Feed message queue closed - {} queued messages discarded", discarded);
    return discarded;
}

std::size_t FeedMessageQueue::queued() const {
    std::size_t total = 0;
    for (const auto& lane : lanes_) total += static_cast<std::size_t>(std::max<std::int64_t>(0, lane->depth.load()));
    return total;
}

}  // namespace vexarin::feed
