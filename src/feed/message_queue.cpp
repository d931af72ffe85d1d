#include "feed/message_queue.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/log_rate_limiter.hpp"
#include "core/oneshot.hpp"
#include "core/own_strand.hpp"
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

// A started message's rest as the token's next rest sees it: it ends, and
// the rest after it waits for that.
class Turn {
public:
    Turn() = default;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    void finish() {
        std::vector<core::OneshotSender<void>> waiting;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            waiting.swap(waiting_);
        }
        for (auto& waiter : waiting) waiter.send();
    }
    bool done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    core::Task<void> finished() {
        std::optional<core::OneshotReceiver<void>> ended;
        {
            std::lock_guard lock(mutex_);
            if (done_) co_return;
            auto [tx, rx] = core::oneshot<void>();
            waiting_.push_back(std::move(tx));
            ended.emplace(std::move(rx));
        }
        (void)co_await ended->receive();
    }

private:
    std::mutex mutex_;
    bool done_ = false;
    std::vector<core::OneshotSender<void>> waiting_;
};

}  // namespace

struct FeedMessageQueue::Lane {
    Lane(const core::Executor& executor, std::size_t capacity, std::size_t running_limit)
        : channel(executor, capacity), running_limit(running_limit) {}
    asio::experimental::concurrent_channel<void(ErrorCode, FeedMessage)> channel;
    // Queued and not yet started (messages waiting for their token's starter
    // included). Signed: a hand-in racing close() may take one off after
    // close() counted the lane empty.
    std::atomic<std::int64_t> depth{0};
    std::atomic<bool> closed{false};
    const std::size_t running_limit;

    // A token of the lane with messages taken and unfinished: those its
    // starter has not started yet, whether the starter runs, and the
    // token's newest rest while it runs.
    struct Token {
        std::deque<FeedMessage> waiting;
        bool starting = false;
        std::shared_ptr<Turn> newest_rest;
    };

    // Under the mutex: the tokens, and how many messages the lane took and
    // has not finished; the lane's task waits for room when too many are.
    std::mutex mutex;
    std::unordered_map<std::string, Token> tokens;
    std::size_t running = 0;
    std::optional<core::OneshotSender<void>> waiting_for_room;
    std::vector<core::OneshotSender<void>> waiting_for_idle;

    // Takes the message on for its token: true when the token has no starter
    // running, so the caller starts one.
    bool take(const std::string& mint, FeedMessage message) {
        std::lock_guard lock(mutex);
        ++running;
        Token& token = tokens[mint];
        token.waiting.push_back(std::move(message));
        return !std::exchange(token.starting, true);
    }
    // The token's newest rest when its starter begins.
    std::shared_ptr<Turn> newest_rest(const std::string& mint) {
        std::lock_guard lock(mutex);
        auto found = tokens.find(mint);
        return found == tokens.end() ? nullptr : found->second.newest_rest;
    }
    // The token's next message for its starter, or none: then the starter
    // ends, and the token is forgotten once its newest rest is done.
    std::optional<FeedMessage> next(const std::string& mint, const std::shared_ptr<Turn>& newest) {
        std::lock_guard lock(mutex);
        auto found = tokens.find(mint);
        if (found == tokens.end()) return std::nullopt;
        Token& token = found->second;
        token.newest_rest = newest;
        if (!token.waiting.empty()) {
            FeedMessage message = std::move(token.waiting.front());
            token.waiting.pop_front();
            return message;
        }
        token.starting = false;
        if (!newest || newest->done()) tokens.erase(found);
        return std::nullopt;
    }
    // One message taken by the lane is finished; `rest` (when the message
    // left one) has ended.
    void ended(const std::string& mint, const std::shared_ptr<Turn>& rest) {
        std::optional<core::OneshotSender<void>> room;
        std::vector<core::OneshotSender<void>> idle;
        {
            std::lock_guard lock(mutex);
            --running;
            if (rest) {
                auto found = tokens.find(mint);
                if (found != tokens.end() && found->second.newest_rest == rest && !found->second.starting) {
                    tokens.erase(found);
                }
            }
            room.swap(waiting_for_room);
            if (running == 0) idle.swap(waiting_for_idle);
        }
        if (room) room->send();
        for (auto& waiter : idle) waiter.send();
    }
    // Returns once no message the lane took is unfinished.
    core::Task<void> idle() {
        std::optional<core::OneshotReceiver<void>> done;
        {
            std::lock_guard lock(mutex);
            if (running == 0) co_return;
            auto [tx, rx] = core::oneshot<void>();
            waiting_for_idle.push_back(std::move(tx));
            done.emplace(std::move(rx));
        }
        (void)co_await done->receive();
    }
    bool has_room() {
        std::lock_guard lock(mutex);
        return running < running_limit;
    }
    core::Task<void> room_for_one_more() {
        for (;;) {
            std::optional<core::OneshotReceiver<void>> room;
            {
                std::lock_guard lock(mutex);
                if (running < running_limit) co_return;
                auto [tx, rx] = core::oneshot<void>();
                waiting_for_room.emplace(std::move(tx));
                room.emplace(std::move(rx));
            }
            (void)co_await room->receive();
        }
    }
};

namespace {

// Runs one part of a message's handling: a failure is logged and the lane
// goes on (one message's failure must not stop its token's lane).
void warn_failed(const std::exception& e) {
    if (auto held = core::admit_repeated_warning(std::string("message:") + e.what())) {
        LOG.warn("⚠️ [FEED] Message handling failed: {}{}", core::log_text(e.what()), core::held_back_note(*held));
    }
}

template <typename T>
core::Task<std::optional<T>> guarded(core::Task<T> part) {
    try {
        co_return co_await std::move(part);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        warn_failed(e);
    } catch (const std::exception& e) {
        warn_failed(e);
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

using LanePtr = std::shared_ptr<FeedMessageQueue::Lane>;
using ConsumerPtr = std::shared_ptr<FeedMessageConsumer>;

// What starting a message left to run after the token's earlier handling:
// its rest, or the message handed back whole; none when starting did it all.
struct LeftToRun {
    core::Task<void> part;
    bool whole = false;
};

core::Task<std::optional<LeftToRun>> start_message(FeedMessageConsumer& consumer, FeedMessage message) {
    auto starting = guarded(consumer.start(std::move(message)));
    std::optional<StartedMessage> started = co_await std::move(starting);
    if (!started) co_return std::nullopt;
    if (started->after_earlier) co_return LeftToRun{consumer.consume(std::move(*started->after_earlier)), true};
    if (started->rest) co_return LeftToRun{std::move(*started->rest), false};
    co_return std::nullopt;
}

void rest_ended(FeedMessageQueue::Lane& lane, const std::string& mint, const std::shared_ptr<Turn>& turn) {
    turn->finish();
    lane.ended(mint, turn);
}

// A started message's rest after the token's rest before it. However it
// ends, failed or cancelled included, the token's next rest and the lane's
// count of running messages learn of it. A rest destroyed unfinished (its
// executor went away with the rest suspended in it) tells nobody: the rests
// waiting for it go in the same teardown, and their waits are already
// abandoned, so waking one would reach into a wait that no longer exists.
core::Task<void> run_rest(LanePtr lane, std::string mint, std::shared_ptr<Turn> before, std::shared_ptr<Turn> turn,
                          core::Task<void> part) {
    try {
        if (before) co_await before->finished();
        co_await run_part(std::move(part));
    } catch (...) {
        rest_ended(*lane, mint, turn);
        throw;
    }
    rest_ended(*lane, mint, turn);
}

// A token's starter: its messages started one at a time in the order they
// came (gate, insert queued), each rest left to run after the token's rest
// before it, so a burst on one token shares commits instead of waiting for
// one commit each. A message handed back whole is handled once the token's
// earlier rests are done; the token's messages that come meanwhile wait
// (still counted as queued) and start after it. Other tokens of the lane
// have starters of their own: one token's slow gate, slow rest or whole
// message holds up none of them.
core::Task<void> run_token(LanePtr lane, ConsumerPtr consumer, std::string mint) {
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Turn> newest = lane->newest_rest(mint);
    for (;;) {
        std::optional<FeedMessage> message = lane->next(mint, newest);
        if (!message) co_return;
        // Discarded by a close: counted there, never started.
        if (lane->closed.load()) {
            lane->ended(mint, nullptr);
            continue;
        }
        lane->depth.fetch_sub(1);
        auto starting = start_message(*consumer, std::move(*message));
        std::optional<LeftToRun> left = co_await std::move(starting);
        if (left && left->whole) {
            if (newest) co_await newest->finished();
            co_await run_part(std::move(left->part));
            newest.reset();
        } else if (left) {
            auto turn = std::make_shared<Turn>();
            asio::co_spawn(executor, run_rest(lane, mint, newest, turn, std::move(left->part)), asio::detached);
            newest = std::move(turn);
            continue;
        }
        lane->ended(mint, nullptr);
    }
}

// Hands one message to its token's starter, starting one for a token that
// has none.
void take_message(const LanePtr& lane, const ConsumerPtr& consumer, const core::Executor& executor,
                  FeedMessage message) {
    std::string mint = message.mint;
    if (lane->take(mint, std::move(message))) {
        asio::co_spawn(executor, run_token(lane, consumer, std::move(mint)), asio::detached);
    }
}

// The lane's task: takes its messages in the order they came and hands each
// to its token's starter. It waits only while the lane has too many messages
// taken and unfinished. Once woken, it takes every message queued meanwhile
// (as far as there is room) before it waits again: each wait would cost a
// hand-off through the runtime's queue, and another thread's wake-up, per
// message of a burst. It holds the lane and the consumer, never the queue, so
// dropping the queue closes the lane and ends the task.
core::Task<void> run_lane(LanePtr lane, ConsumerPtr consumer) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        co_await lane->room_for_one_more();
        auto [ec, message] = co_await lane->channel.async_receive(asio::as_tuple(asio::use_awaitable));
        // What was started runs on: its inserts are queued already.
        if (ec || lane->closed.load()) co_return;
        take_message(lane, consumer, executor, std::move(message));
        bool more = true;
        while (more && lane->has_room() && !lane->closed.load()) {
            more = lane->channel.try_receive([&](ErrorCode error, FeedMessage next) {
                if (!error) take_message(lane, consumer, executor, std::move(next));
            });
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
    if (options.lane_running == 0) options.lane_running = 1;
    std::shared_ptr<FeedMessageQueue> queue(new FeedMessageQueue(consumer, options));
    for (std::size_t i = 0; i < options.lanes; ++i) {
        auto lane = std::make_shared<Lane>(executor, options.lane_capacity, options.lane_running);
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
    // A closed queue refuses everything: a shutdown's read loop still reads
    // the socket and must not spend its time parsing what it drops.
    if (closed_.load()) co_return;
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
        auto sending = lane->channel.async_send(ErrorCode{}, std::move(message), asio::as_tuple(asio::use_awaitable));
        auto [ec] = co_await std::move(sending);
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

core::Task<bool> FeedMessageQueue::close_and_drain(core::Clock& clock, core::Clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    (void)close();
    const auto deadline = clock.deadline_after(limit);
    for (const auto& lane : lanes_) {
        auto idle = lane->idle();
        auto sleeping = clock.sleep_until(deadline);
        auto either = std::move(idle) || std::move(sleeping);
        auto racing = core::on_own_strand(std::move(either));
        auto first = co_await std::move(racing);
        if (first.index() != 0) co_return false;
    }
    co_return true;
}

std::size_t FeedMessageQueue::queued() const {
    std::size_t total = 0;
    for (const auto& lane : lanes_) total += static_cast<std::size_t>(std::max<std::int64_t>(0, lane->depth.load()));
    return total;
}

}  // namespace vexarin::feed
