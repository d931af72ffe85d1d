/*
 * Checks a reader-writer lock whose waiters are coroutines: who may share it, who has to queue,
 * and what a release, a timeout or a hand-off does to the queue. Most cases run on one thread: a
 * task is spawned, the context is run until nothing is ready, and its Outcome shows whether it
 * still waits. A guard returned by a task lives on in that Outcome, so resetting the value is what
 * releases the lock. The last case uses four real threads to show that a write split by a
 * suspension stays hidden from readers.
 */
#include "core/async_rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/async_test_util.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class AsyncRwLockTest : public ::testing::Test {
protected:
    VirtualClock clock;
    AsyncRwLock lock;
    asio::io_context io;  // first to go: its pending frames refer to the rest

    void run() { VirtualClock::run_ready(io); }
};

TEST_F(AsyncRwLockTest, ReadersShareWritersExclude) {
    struct Case {
        const char* held;  // what is held before the attempt
        bool read_ok;
        bool write_ok;
    };
    for (const Case& c : {Case{"nothing", true, true}, Case{"read", true, false},
                          Case{"two reads", true, false}, Case{"write", false, false}}) {
        SCOPED_TRACE(c.held);
        std::vector<AsyncRwLock::ReadGuard> reads;
        std::optional<AsyncRwLock::WriteGuard> write;
        const std::string held = c.held;
        if (held == "read" || held == "two reads") reads.push_back(*lock.try_read());
        if (held == "two reads") reads.push_back(*lock.try_read());
        if (held == "write") write = lock.try_write();

        // The guard from a successful attempt is a temporary that dies with this statement; were
        // it kept, the write attempt below would fail even in the "nothing" case.
        EXPECT_EQ(lock.try_read().has_value(), c.read_ok);
        EXPECT_EQ(lock.try_write().has_value(), c.write_ok);
    }
    // Every guard above went out of scope.
    EXPECT_EQ(lock.readers(), 0u);
    EXPECT_FALSE(lock.is_write_locked());
}

TEST_F(AsyncRwLockTest, QueuedWriterBlocksLaterReaders) {
    auto first_reader = lock.try_read();
    auto writer = spawn(io, lock.write());
    run();
    EXPECT_TRUE(writer->pending());

    // A reader arriving now would starve the writer: it has to queue.
    EXPECT_FALSE(lock.try_read());
    auto late_reader = spawn(io, lock.read());
    run();
    EXPECT_TRUE(late_reader->pending());

    // The late reader stays queued after this release because the writer came first and its guard
    // now sits in the Outcome.
    first_reader.reset();
    run();
    ASSERT_TRUE(writer->value.has_value());
    EXPECT_TRUE(late_reader->pending());

    writer->value.reset();
    run();
    ASSERT_TRUE(late_reader->value.has_value());
    EXPECT_EQ(lock.readers(), 1u);
}

TEST_F(AsyncRwLockTest, ReleaseAdmitsTheReadersUpToTheNextWriter) {
    auto holder = lock.try_write();
    std::vector<std::string> order;
    // Returning the guard keeps the lock held after the coroutine ends, until the test resets the
    // Outcome's value; order records who was admitted and when.
    auto take_read = [&](std::string name) -> Task<AsyncRwLock::ReadGuard> {
        auto guard = co_await lock.read();
        order.push_back(name);
        co_return guard;
    };
    auto take_write = [&](std::string name) -> Task<AsyncRwLock::WriteGuard> {
        auto guard = co_await lock.write();
        order.push_back(name);
        co_return guard;
    };
    auto r1 = spawn(io, take_read("r1"));
    auto r2 = spawn(io, take_read("r2"));
    auto w2 = spawn(io, take_write("w2"));
    auto r3 = spawn(io, take_read("r3"));
    run();
    EXPECT_EQ(lock.waiters(), 4u);

    holder.reset();
    run();
    // r3 is a reader too, but it arrived behind w2 and stays queued, so only two of the four
    // waiters get in.
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(lock.readers(), 2u);

    r1->value.reset();
    r2->value.reset();
    run();
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "w2"}));

    w2->value.reset();
    run();
    EXPECT_EQ(order.back(), "r3");
}

TEST_F(AsyncRwLockTest, WriterThatGivesUpLetsTheReadersBehindItIn) {
    auto reader = lock.try_read();
    auto writer = spawn(io, lock.try_write_for(50ms, clock));
    auto queued_reader = spawn(io, lock.read());
    run();
    EXPECT_TRUE(queued_reader->pending());

    // The expired writer leaves the queue, and that alone must admit the reader behind it: nobody
    // releases anything here, so the count becomes 2, the original reader plus the queued one.
    clock.run_for(io, 50ms);
    ASSERT_TRUE(writer->value.has_value());
    EXPECT_FALSE(writer->value->has_value());
    ASSERT_TRUE(queued_reader->value.has_value());
    EXPECT_EQ(lock.readers(), 2u);
    EXPECT_EQ(lock.waiters(), 0u);
}

TEST_F(AsyncRwLockTest, TimedReadTimesOutBehindAWriter) {
    auto writer = lock.try_write();
    auto reader = spawn(io, lock.try_read_for(100ms, clock));
    run();
    // Stopping at 99 ms and then adding 1 ms pins the timeout to exactly 100 ms: still waiting
    // just before, given up at it.
    clock.run_for(io, 99ms);
    EXPECT_TRUE(reader->pending());
    clock.run_for(io, 1ms);
    ASSERT_TRUE(reader->value.has_value());
    EXPECT_FALSE(reader->value->has_value());
    EXPECT_EQ(lock.waiters(), 0u);
}

// Deadline and hand-off land together, for a reader and for a writer: the
// waiter must come out holding the lock.
TEST_F(AsyncRwLockTest, HandOffRacingTheDeadlineIsNeverLost) {
    {
        auto writer = lock.try_write();
        auto reader = spawn(io, lock.try_read_for(100ms, clock));
        run();
        // advance only wakes the sleeper; without a run in between, the release below grants the
        // lock while the timeout is already queued.
        clock.advance(100ms);
        writer.reset();
        run();
        ASSERT_TRUE(reader->value.has_value());
        EXPECT_TRUE(reader->value->has_value());
        EXPECT_EQ(lock.readers(), 1u);
    }
    EXPECT_EQ(lock.readers(), 0u);
    {
        auto reader = lock.try_read();
        auto writer = spawn(io, lock.try_write_for(100ms, clock));
        run();
        clock.advance(100ms);
        reader.reset();
        run();
        ASSERT_TRUE(writer->value.has_value());
        EXPECT_TRUE(writer->value->has_value());
        EXPECT_TRUE(lock.is_write_locked());
    }
    EXPECT_FALSE(lock.is_write_locked());
}

TEST_F(AsyncRwLockTest, DataLockGivesConstReadsAndMutableWrites) {
    RwLock<std::vector<int>> values(std::vector<int>{1, 2});
    // Checked at compile time: dereferencing a read guard yields a const reference, so code
    // holding a shared lock cannot change the value through it.
    static_assert(std::is_same_v<decltype(*std::declval<RwLock<int>::ReadGuard&>()), const int&>);
    static_assert(std::is_same_v<decltype(*std::declval<RwLock<int>::WriteGuard&>()), int&>);

    auto append = [&]() -> Task<void> {
        auto guard = co_await values.write();
        guard->push_back(3);
    };
    spawn(io, append());
    run();
    {
        auto a = values.try_read();
        auto b = values.try_read();
        ASSERT_TRUE(a && b);
        EXPECT_EQ((*a)->size(), 3u);
        EXPECT_EQ(&**a, &**b);
        EXPECT_FALSE(values.try_write());
    }
    auto sum = [&]() -> Task<int> {
        auto guard = co_await values.read();
        int total = 0;
        for (int v : *guard) total += v;
        co_return total;
    };
    auto total = spawn(io, sum());
    run();
    ASSERT_TRUE(total->value.has_value());
    EXPECT_EQ(*total->value, 6);

    auto held = values.try_write();
    auto timed = spawn(io, values.try_read_for(10ms, clock));
    clock.run_for(io, 10ms);
    ASSERT_TRUE(timed->value.has_value());
    EXPECT_FALSE(timed->value->has_value());
}

// Writers keep two plain fields equal; readers on other threads must never
// see them apart.
TEST(AsyncRwLockThreads, ReadersNeverSeeAHalfDoneWrite) {
    struct Pair {
        std::int64_t a = 0;
        std::int64_t b = 0;
    };
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 500;
    asio::io_context io(4);
    RwLock<Pair> pair;
    // Readers hold the lock together on different threads, so a plain counter here would itself be
    // a data race.
    std::atomic<int> torn{0};

    for (int w = 0; w < kWriters; ++w) {
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
                for (int i = 0; i < kRounds; ++i) {
                    auto guard = co_await pair.write();
                    ++guard->a;
                    // At this point a is one ahead of b. The coroutine suspends with the guard in
                    // its frame and may resume on another thread, so the lock must not be tied to
                    // the thread that took it.
                    co_await asio::post(asio::use_awaitable);  // let readers try meanwhile
                    ++guard->b;
                }
            },
            asio::detached);
    }
    for (int r = 0; r < kReaders; ++r) {
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
                for (int i = 0; i < kRounds; ++i) {
                    auto guard = co_await pair.read();
                    if (guard->a != guard->b) ++torn;
                }
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    // The tasks were spawned first, so each run() finds work and returns only once the coroutines
    // have finished.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(torn.load(), 0);
    auto guard = pair.try_read();
    ASSERT_TRUE(guard);
    // 4 writers times 500 rounds gives 2000; a lower count would mean two writers overlapped and
    // lost an increment.
    EXPECT_EQ((*guard)->a, kWriters * kRounds);
    EXPECT_EQ((*guard)->b, kWriters * kRounds);
}

}  // namespace
}  // namespace vexarin::core
