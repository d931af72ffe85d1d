/*
 * Checks a channel in which each receiver reads at its own pace from a bounded buffer of sent
 * values. A receive yields a value, a Lagged count when older values were overwritten, or Closed
 * once the channel is closed and the buffer is read out; try_recv may also find nothing. The
 * helpers turn these outcomes into text, so that a whole history can be compared at once. Later
 * cases park coroutines in recv and wake them by a send, a close or a timeout, and the last one
 * feeds four receivers from a separate thread.
 */
#include "core/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/timeout.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

// What a receiver gets, as text: "7", "lagged 3", "closed", or "empty".
template <typename T>
std::string show(const std::optional<RecvResult<T>>& result) {
    if (!result) return "empty";
    if (const T* value = std::get_if<T>(&*result)) return std::to_string(*value);
    if (const Lagged* lag = std::get_if<Lagged>(&*result)) return "lagged " + std::to_string(lag->missed);
    return "closed";
}

// Reads until there is nothing more to get and keeps the final "empty" or "closed" in the list, so
// callers also check how the stream ended. A lag does not stop the loop, as values follow it.
template <typename T>
std::vector<std::string> drain(BroadcastReceiver<T>& rx) {
    std::vector<std::string> seen;
    for (;;) {
        auto result = rx.try_recv();
        seen.push_back(show<T>(result));
        if (!result || std::holds_alternative<Closed>(*result)) return seen;
    }
}

TEST(Broadcast, EveryReceiverSeesWhatWasSentAfterItSubscribed) {
    Broadcast<int> bus(8);
    EXPECT_EQ(bus.send(0), 0u);  // nobody listening: dropped
    auto early = bus.subscribe();
    EXPECT_EQ(bus.send(1), 1u);
    auto late = bus.subscribe();
    EXPECT_EQ(bus.send(2), 2u);
    EXPECT_EQ(bus.receiver_count(), 2u);

    EXPECT_EQ(drain(early), (std::vector<std::string>{"1", "2", "empty"}));
    EXPECT_EQ(drain(late), (std::vector<std::string>{"2", "empty"}));

    { auto gone = std::move(late); }
    EXPECT_EQ(bus.receiver_count(), 1u);
    EXPECT_EQ(bus.send(3), 1u);
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissedAndResumesAtTheOldest) {
    struct Case {
        std::size_t capacity;
        int sent;
        std::vector<std::string> expected;
    };
    // A slow receiver misses sent minus capacity values: with capacity 4 and 10 sent, 0 to 5 are
    // lost, it is told 6, and reading goes on at 6.
    const Case cases[] = {
        {4, 4, {"0", "1", "2", "3", "empty"}},
        {4, 5, {"lagged 1", "1", "2", "3", "4", "empty"}},
        {4, 10, {"lagged 6", "6", "7", "8", "9", "empty"}},
        {1, 3, {"lagged 2", "2", "empty"}},
        {0, 2, {"lagged 1", "1", "empty"}},  // capacity 0 acts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
        Broadcast<int> bus(c.capacity);
        auto slow = bus.subscribe();
        auto fast = bus.subscribe();
        std::vector<std::string> fast_seen;
        for (int i = 0; i < c.sent; ++i) {
            bus.send(i);
            fast_seen.push_back(show<int>(fast.try_recv()));
        }
        EXPECT_EQ(drain(slow), c.expected);
        EXPECT_EQ(fast_seen.size(), static_cast<std::size_t>(c.sent));
        EXPECT_EQ(fast_seen.back(), std::to_string(c.sent - 1));  // kept up: never lagged
    }
}

TEST(Broadcast, ClosedOnlyAfterTheRetainedValuesAreDrained) {
    auto bus = std::make_unique<Broadcast<int>>(4);
    auto rx = bus->subscribe();
    {
        Broadcast<int> second_sender = *bus;  // copies are senders too
        bus->send(1);
        bus->send(2);
        bus.reset();
        // One sender is left, so the channel stays open after the reset and can still take the 3
        // sent below.
        EXPECT_EQ(show<int>(rx.try_recv()), "1");
        second_sender.send(3);
    }  // last sender gone
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"2", "3", "closed"}));
    EXPECT_EQ(show<int>(rx.try_recv()), "closed");

    Broadcast<int> bus2(2);
    auto rx2 = bus2.subscribe();
    bus2.send(5);
    bus2.close();
    // Zero receivers are reached although rx2 still exists, and the 6 does not show up in the
    // drain below.
    EXPECT_EQ(bus2.send(6), 0u);
    EXPECT_EQ(drain(rx2), (std::vector<std::string>{"5", "closed"}));
}

TEST(Broadcast, WaitingReceiversAreWokenBySendAndClose) {
    asio::io_context io;
    Broadcast<int> bus(4);
    auto a = bus.subscribe();
    auto b = bus.subscribe();
    auto got_a = spawn(io, a.recv());
    auto got_b = spawn(io, b.recv());
    // Lets both tasks reach their wait first; otherwise they would find the 9 already there and no
    // wake-up would be tested.
    VirtualClock::run_ready(io);
    EXPECT_TRUE(got_a->pending());

    bus.send(9);
    VirtualClock::run_ready(io);
    ASSERT_TRUE(got_a->value && got_b->value);
    EXPECT_EQ(std::get<int>(*got_a->value), 9);
    EXPECT_EQ(std::get<int>(*got_b->value), 9);

    auto closed = spawn(io, a.recv());
    VirtualClock::run_ready(io);
    bus.close();
    VirtualClock::run_ready(io);
    ASSERT_TRUE(closed->value.has_value());
    EXPECT_TRUE(std::holds_alternative<Closed>(*closed->value));
}

TEST(Broadcast, CancelledRecvLosesNothing) {
    asio::io_context io;
    VirtualClock clock;
    Broadcast<int> bus(4);
    auto rx = bus.subscribe();
    auto first = spawn(io, with_timeout(rx.recv(), 5ms, clock));
    clock.run_for(io, 5ms);
    ASSERT_TRUE(first->value.has_value());
    EXPECT_FALSE(first->value->has_value());

    // The value comes after the first receive has timed out; the second must get it from the same
    // receiver, so the abandoned wait may not have used up a position.
    bus.send(11);
    auto second = spawn(io, rx.recv());
    VirtualClock::run_ready(io);
    ASSERT_TRUE(second->value.has_value());
    EXPECT_EQ(std::get<int>(*second->value), 11);
}

TEST(Broadcast, ResubscribeStartsAtTheNextValue) {
    Broadcast<int> bus(4);
    auto rx = bus.subscribe();
    bus.send(1);
    auto again = rx.resubscribe();
    bus.send(2);
    // rx has read nothing yet when again is made from it, and still 1 is not passed on: the new
    // position does not depend on how far rx has got.
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"1", "2", "empty"}));
    EXPECT_EQ(drain(again), (std::vector<std::string>{"2", "empty"}));
}

// Sums what arrives until Closed; -1 on a lag.
Task<std::int64_t> sum_until_closed(BroadcastReceiver<std::int64_t> rx) {
    std::int64_t sum = 0;
    for (;;) {
        RecvResult<std::int64_t> result = co_await rx.recv();
        if (const auto* value = std::get_if<std::int64_t>(&result)) {
            sum += *value;
        } else if (std::holds_alternative<Closed>(result)) {
            co_return sum;
        } else {
            co_return -1;
        }
    }
}

// Receivers waiting on four runtime threads while a plain thread sends.
TEST(BroadcastThreads, ManyReceiversOnARuntimeFedFromAnotherThread) {
    constexpr int kValues = 2000;
    constexpr int kReceivers = 4;
    asio::io_context io(4);
    // With room for all 2000 values no receiver can lag, however late it is scheduled; a smaller
    // buffer could turn a sum into -1.
    auto bus = std::make_unique<Broadcast<std::int64_t>>(kValues);
    std::vector<std::shared_ptr<test::Outcome<std::int64_t>>> sums;
    for (int r = 0; r < kReceivers; ++r) {
        sums.push_back(spawn(io, sum_until_closed(bus->subscribe())));
    }
    std::thread sender([&] {
        for (int i = 1; i <= kValues; ++i) bus->send(i);
        // Without this the receivers would wait forever and the run() calls below would not
        // return.
        bus.reset();  // closes
    });
    std::vector<std::thread> runners;
    for (int i = 0; i < 4; ++i) runners.emplace_back([&] { io.run(); });
    sender.join();
    for (auto& runner : runners) runner.join();

    for (const auto& sum : sums) {
        ASSERT_TRUE(sum->value.has_value());
        // 1 + 2 + ... + 2000 = 2000 * 2001 / 2 = 2001000, so one lost or repeated value changes
        // the sum.
        EXPECT_EQ(*sum->value, std::int64_t{kValues} * (kValues + 1) / 2);
    }
}

}  // namespace
}  // namespace vexarin::core
