// FeedMessageQueue: what stands between the feed connection's read loop and
// the message handler, so that reading never waits on the database.
//
//   auto queue = feed::FeedMessageQueue::create(executor, handler);
//   auto client = std::make_shared<feed::FeedClient>(url, pool, queue);
//
// The read loop hands each message in; the queue reads it at once (text that
// is not JSON is logged and dropped, kinds nobody handles are dropped) and
// puts it on the bounded lane of its token: lanes are chosen by mint, so the
// messages of one token (a creation before its trades) are handled one after
// another in arrival order while other tokens' messages go on beside them.
// Each lane has one task that takes its messages in order (once woken,
// everything queued meanwhile, as far as there is room) and hands each to
// its token's starter; each token of a lane with messages under way has one.
// A starter starts its token's messages one at a time (gate, insert queued)
// and leaves each rest (insert's outcome, announcement) to run after the
// token's earlier rests, so a burst on one token shares commits instead of
// waiting for one commit per trade, and a token waiting on the database (a
// slow gate, a slow commit) holds up none of the lane's other tokens. A
// message handled whole (a creation, a migration) waits
// for its token's earlier rests; the token's messages that come meanwhile
// wait for it (still counted as queued) and start after it. A lane has at
// most `lane_running` messages taken and unfinished; beyond that its task
// stops taking messages and its channel fills.
//
// When a lane is full, handing in waits for room: the read loop stops reading
// the socket until the lane's task catches up (back-pressure). The first wait
// of an episode is logged, and its end once a message goes in without
// waiting. Nothing is dropped on the way.
//
// The queue outlives connections: what a connection read is still handled
// after a reconnect. close() discards what is still queued, logs how many
// messages that was, makes a waiting hand-in return and ends the lanes'
// tasks; close_and_drain() also waits (bounded) until what was started has
// finished, which the process's shutdown does while the runtime still runs.
// Dropping the queue discards and logs the same way but leaves the lanes'
// tasks to the runtime. Handling still suspended when the runtime's executor
// goes away is destroyed with it and wakes nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "feed/message_handler.hpp"
#include "feed/message_sink.hpp"

namespace vexarin::feed {

// The running system's queue holds at most 32 × 512 messages waiting (about
// 10 MB) and 32 × 256 under way: enough lanes that the trades of many tokens
// are stored and scored side by side (and their inserts share commits), and
// room in each for a burst of a second or two on one hot token before the
// reader is held back.
struct FeedQueueOptions {
    // Lanes, each with its own task.
    std::size_t lanes = 32;
    // Messages each lane holds before handing in waits.
    std::size_t lane_capacity = 512;
    // Messages each lane takes and has not finished (started and waiting for
    // their commit, or waiting for their token's starter) before its task
    // stops taking more.
    std::size_t lane_running = 256;
};

// What the lanes' tasks hand each message to.
class FeedMessageConsumer {
public:
    virtual ~FeedMessageConsumer() = default;
    // Reads one message: "Failed to parse JSON: {}", nothing for a kind that
    // is ignored, or the message.
    virtual core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const = 0;
    // Handles one message and reports its own failures.
    virtual core::Task<void> consume(FeedMessage message) = 0;
    // Starts one message, leaving the rest of its handling for later (the
    // handler's start()); by default the whole message is consumed here.
    virtual core::Task<StartedMessage> start(FeedMessage message) {
        co_await consume(std::move(message));
        co_return StartedMessage{};
    }
};

// The handler as a consumer.
std::shared_ptr<FeedMessageConsumer> consumer_of(std::shared_ptr<FeedMessageHandler> handler);

class FeedMessageQueue final : public FeedMessageSink {
public:
    static std::shared_ptr<FeedMessageQueue> create(core::Executor executor,
                                                    std::shared_ptr<FeedMessageConsumer> consumer,
                                                    FeedQueueOptions options = {});
    static std::shared_ptr<FeedMessageQueue> create(core::Executor executor,
                                                    std::shared_ptr<FeedMessageHandler> handler,
                                                    FeedQueueOptions options = {});
    ~FeedMessageQueue() override;
    FeedMessageQueue(const FeedMessageQueue&) = delete;
    FeedMessageQueue& operator=(const FeedMessageQueue&) = delete;

    // Returns once the message is queued (or dropped as unreadable, or the
    // queue closed); never waits for its handling.
    core::Task<void> handle_message(std::string text) override;

    // Discards what is queued and refuses what comes later; the number of
    // messages discarded. Only the first call discards.
    std::size_t close();

    // close(), then waits until every message the lanes took has finished
    // (its rest included), at most `limit` on `clock`: true when all have.
    core::Task<bool> close_and_drain(core::Clock& clock, core::Clock::duration limit);

    // Messages queued and not yet taken by a lane's task.
    std::size_t queued() const;
    // Back-pressure episodes so far (each began with a wait for room).
    std::uint64_t back_pressure_episodes() const { return episodes_.load(); }
    // Which lane the messages of `mint` take.
    std::size_t lane_of(std::string_view mint) const;

    struct Lane;

private:
    FeedMessageQueue(std::shared_ptr<FeedMessageConsumer> consumer, FeedQueueOptions options);
    void end_episode_if_any();

    std::shared_ptr<FeedMessageConsumer> consumer_;
    std::vector<std::shared_ptr<Lane>> lanes_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> in_episode_{false};
    std::atomic<std::uint64_t> episodes_{0};
    std::atomic<std::uint64_t> waits_in_episode_{0};
};

}  // namespace vexarin::feed
