#include "core/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/async_test_util.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class AsyncMutexTest : public ::testing::Test {
protected:
    VirtualClock clock;
    AsyncMutex mutex;
    asio::io_context io;  // first to go: its pending frames refer to the rest

    void run() { VirtualClock::run_ready(io); }
};

TEST_F(AsyncMutexTest, TryLockAndGuardRelease) {
    {
        auto guard = mutex.try_lock();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(mutex.is_locked());
        EXPECT_FALSE(mutex.try_lock());

        // Moving the guard moves the ownership; the moved-from one does not unlock.
        AsyncMutex::Guard moved = std::move(*guard);
        guard.reset();
        EXPECT_TRUE(mutex.is_locked());
        EXPECT_TRUE(moved.owns_lock());
    }
    EXPECT_FALSE(mutex.is_locked());

    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    guard->unlock();
    EXPECT_FALSE(guard->owns_lock());
    EXPECT_FALSE(mutex.is_locked());
    guard.reset();  // a second release must not unbalance the lock
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(AsyncMutexTest, WaitersAreServedInArrivalOrderWithoutBarging) {
    auto holder = mutex.try_lock();
    std::vector<std::string> order;
    auto take = [&](std::string name) -> Task<void> {
        auto guard = co_await mutex.lock();
        order.push_back(name);
        co_await clock.sleep_for(1ms);  // hold it across a suspension
    };
    for (const char* name : {"a", "b", "c"}) {
        spawn(io, take(name));
        run();
    }
    EXPECT_EQ(mutex.waiters(), 3u);

    holder.reset();
    // Handed straight to "a": still locked, and a newcomer cannot slip in.
    EXPECT_TRUE(mutex.is_locked());
    EXPECT_FALSE(mutex.try_lock());
    clock.run_for(io, 10ms);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncMutexTest, TimedLockGivesUpAtTheDeadlineAndLeavesTheQueue) {
    auto holder = mutex.try_lock();
    auto timed = spawn(io, mutex.try_lock_for(100ms, clock));
    auto patient = spawn(io, mutex.lock());
    run();

    clock.run_for(io, 99ms);
    EXPECT_TRUE(timed->pending());
    clock.run_for(io, 1ms);
    ASSERT_TRUE(timed->value.has_value());
    EXPECT_FALSE(timed->value->has_value());
    EXPECT_EQ(mutex.waiters(), 1u);

    holder.reset();
    run();
    ASSERT_TRUE(patient->value.has_value());
    EXPECT_TRUE(patient->value->owns_lock());
    patient->value.reset();
    EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncMutexTest, TimedLockAcquiredBeforeTheDeadlineStopsItsTimer) {
    auto holder = mutex.try_lock();
    auto timed = spawn(io, mutex.try_lock_for(100ms, clock));
    run();
    EXPECT_EQ(clock.sleepers(), 1u);

    clock.run_for(io, 40ms);
    holder.reset();
    run();
    ASSERT_TRUE(timed->value.has_value());
    EXPECT_TRUE(timed->value->has_value());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(AsyncMutexTest, TimedLockOnAFreeMutexOrWithNoTimeToWait) {
    auto free = spawn(io, mutex.try_lock_for(0ms, clock));
    run();
    ASSERT_TRUE(free->value.has_value());
    ASSERT_TRUE(free->value->has_value());

    auto busy = spawn(io, mutex.try_lock_for(0ms, clock));
    run();
    ASSERT_TRUE(busy->value.has_value());
    EXPECT_FALSE(busy->value->has_value());
    EXPECT_EQ(mutex.waiters(), 0u);
}

// The release hands the lock over at the very moment the deadline fires:
// both wake-ups are queued before the waiter runs. It must come out owning
// the lock, not drop it.
TEST_F(AsyncMutexTest, HandOffRacingTheDeadlineIsNeverLost) {
    auto holder = mutex.try_lock();
    auto timed = spawn(io, mutex.try_lock_for(100ms, clock));
    auto next = spawn(io, mutex.lock());
    run();

    clock.advance(100ms);  // deadline reached, sleeper woken but not yet run
    holder.reset();        // lock granted to the timed waiter
    run();

    ASSERT_TRUE(timed->value.has_value());
    ASSERT_TRUE(timed->value->has_value());
    EXPECT_TRUE(next->pending());
    timed->value.reset();
    run();
    ASSERT_TRUE(next->value.has_value());
    next->value.reset();
    EXPECT_FALSE(mutex.is_locked());
}

// The waiter is cancelled and, before it runs, granted the lock. It must pass
// the lock on to the next waiter.
TEST_F(AsyncMutexTest, CancelledWaiterPassesAGrantOn) {
    auto holder = mutex.try_lock();
    asio::cancellation_signal cancel;
    auto cancelled = spawn(io, mutex.lock(), cancel.slot());
    auto next = spawn(io, mutex.lock());
    run();

    cancel.emit(asio::cancellation_type::terminal);
    // co_spawn forwards the cancellation through the executor: one handler
    // aborts the wait and queues the waiter's resumption, which has not run
    // when the release grants it the lock.
    ASSERT_EQ(io.poll_one(), 1u);
    holder.reset();
    run();

    EXPECT_TRUE(cancelled->aborted());
    ASSERT_TRUE(next->value.has_value());
    EXPECT_TRUE(next->value->owns_lock());
    next->value.reset();
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.waiters(), 0u);
}

TEST(AsyncMutexLifetime, WaitersOfADestroyedContextLeaveTheQueue) {
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    {
        asio::io_context io;
        spawn(io, mutex.lock());
        spawn(io, mutex.try_lock_for(1h));
        io.poll();
        ASSERT_EQ(mutex.waiters(), 2u);
    }
    EXPECT_EQ(mutex.waiters(), 0u);
    holder.reset();
    EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncMutexTest, DataMutexGuardsItsValue) {
    Mutex<std::vector<int>> numbers(3, 7);
    {
        auto guard = numbers.try_lock();
        ASSERT_TRUE(guard);
        (*guard)->push_back(8);
        EXPECT_EQ((**guard).size(), 4u);
        EXPECT_FALSE(numbers.try_lock());
    }
    auto add = [&]() -> Task<std::size_t> {
        auto guard = co_await numbers.lock();
        guard->push_back(9);
        co_return guard->size();
    };
    auto added = spawn(io, add());
    run();
    ASSERT_TRUE(added->value.has_value());
    EXPECT_EQ(*added->value, 5u);

    auto held = numbers.try_lock();
    auto timed = spawn(io, numbers.try_lock_for(50ms, clock));
    clock.run_for(io, 50ms);
    ASSERT_TRUE(timed->value.has_value());
    EXPECT_FALSE(timed->value->has_value());
    EXPECT_EQ((*held)->back(), 9);
}

// Four runtime threads fight over one mutex; the counter is a plain integer,
// so a lost exclusion or a lost hand-off shows up as a wrong total or a hang
// (bounded by the test timeout).
TEST(AsyncMutexThreads, FourThreadsIncrementAPlainCounter) {
    constexpr int kTasks = 8;
    constexpr int kRounds = 1000;
    asio::io_context io(4);
    Mutex<std::int64_t> counter(0);
    std::int64_t acquired = 0;  // guarded by counter's lock too
    std::atomic<std::int64_t> timeouts{0};

    for (int t = 0; t < kTasks; ++t) {
        asio::co_spawn(
            io,
            [&, t]() -> Task<void> {
                for (int i = 0; i < kRounds; ++i) {
                    if (t % 2 == 0) {
                        auto guard = co_await counter.lock();
                        ++*guard;
                        ++acquired;
                        // Yield now and then while holding, so others queue up.
                        if (i % 4 == 0) co_await asio::post(asio::use_awaitable);
                    } else {
                        auto guard = co_await counter.try_lock_for(1h);
                        if (guard) {
                            ++**guard;
                            ++acquired;
                        } else {
                            ++timeouts;  // not expected with an hour to wait
                        }
                    }
                }
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();

    auto guard = counter.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, acquired);
    EXPECT_EQ(acquired + timeouts, kTasks * kRounds);
}

}  // namespace
}  // namespace vexarin::core
