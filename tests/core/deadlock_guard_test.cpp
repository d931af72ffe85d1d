/*
 * Checks the timed lock waits, which return a guard, or an empty result and one warning when the
 * limit passes. The contended tests hold a lock through a try_ call, spawn the wait and move a
 * VirtualClock by the limit, so a timeout costs no real time. Captured log records are then
 * compared with the outcome, for locks that carry a value and for plain ones.
 */
#include "core/deadlock_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/async_test_util.hpp"
#include "core/log.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

// The tests advance by these constants themselves and would pass with other lengths, so the
// lengths are pinned here.
static_assert(kLockWaitShort == 50ms);
static_assert(kLockWaitMedium == 100ms);
static_assert(kLockWaitStartup == 200ms);
static_assert(kLockWaitLong == 2s);

class DeadlockGuardTest : public ::testing::Test {
protected:
    asio::io_context io;
    VirtualClock clock;
    LogCapture capture;

    // Counts messages that begin with the prefix. The total grows over a whole test, so a loop has
    // to compare differences.
    int warnings() const {
        int count = 0;
        for (const auto& record : capture.records()) {
            if (record.message.rfind("🚨 DEADLOCK PREVENTED: ", 0) == 0) ++count;
        }
        return count;
    }
};

TEST_F(DeadlockGuardTest, ExpiredWaitSkipsAndLogsWhatWasSkipped) {
    Mutex<int> cache(0);
    // This guard must stay in scope to the end: released early, it would let the attempt take the
    // lock.
    auto holder = cache.try_lock();
    const std::string what = "token cache refresh";
    auto attempt = spawn(io, lock_or_skip(cache, kLockWaitShort, what, clock));
    // At 49ms the wait is still pending and silent; the next millisecond reaches the limit exactly
    // and ends it.
    clock.run_for(io, kLockWaitShort - 1ms);
    EXPECT_TRUE(attempt->pending());
    EXPECT_EQ(warnings(), 0);

    clock.run_for(io, 1ms);
    ASSERT_TRUE(attempt->value.has_value());
    // The outer value says the coroutine finished, the inner one whether it got the lock. A
    // timeout is thus a normal return, not an exception.
    EXPECT_FALSE(attempt->value->has_value());

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warn);
    EXPECT_EQ(records[0].target, "vexarin::core::sync");
    EXPECT_EQ(records[0].message, "🚨 DEADLOCK PREVENTED: token cache refresh");
}

TEST_F(DeadlockGuardTest, FreeLockIsTakenSilently) {
    Mutex<int> cache(4);
    auto attempt = spawn(io, lock_or_skip(cache, kLockWaitMedium, "cache", clock));
    // Time does not move here: a free lock must be taken without waiting.
    VirtualClock::run_ready(io);
    ASSERT_TRUE(attempt->value.has_value());
    ASSERT_TRUE(attempt->value->has_value());
    EXPECT_EQ(***attempt->value, 4);
    EXPECT_EQ(warnings(), 0);
}

TEST_F(DeadlockGuardTest, ReadAndWriteWaitsOnRwLocks) {
    RwLock<int> state(1);
    struct Case {
        bool hold_write;  // else a read is held
        bool want_write;
        bool expect_guard;
    };
    // Only a read beside a read can share the lock; the other three pairs run into the limit.
    for (const Case& c : {Case{false, false, true}, Case{false, true, false},
                          Case{true, false, false}, Case{true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "hold_write=" << c.hold_write
                                        << " want_write=" << c.want_write);
        const int before = warnings();
        // Scoped to one pass so that the lock is released between cases. A read left from the
        // second case would make try_write fail in the third.
        std::optional<RwLock<int>::ReadGuard> read;
        std::optional<RwLock<int>::WriteGuard> write;
        if (c.hold_write) {
            write = state.try_write();
        } else {
            read = state.try_read();
        }
        bool got = false;
        if (c.want_write) {
            auto attempt = spawn(io, write_or_skip(state, kLockWaitStartup, "settings save", clock));
            clock.run_for(io, kLockWaitStartup);
            ASSERT_TRUE(attempt->value.has_value());
            got = attempt->value->has_value();
        } else {
            auto attempt = spawn(io, read_or_skip(state, kLockWaitStartup, "settings load", clock));
            clock.run_for(io, kLockWaitStartup);
            ASSERT_TRUE(attempt->value.has_value());
            got = attempt->value->has_value();
        }
        EXPECT_EQ(got, c.expect_guard);
        EXPECT_EQ(warnings() - before, c.expect_guard ? 0 : 1);
    }
    EXPECT_TRUE(capture.contains("🚨 DEADLOCK PREVENTED: settings save"));
    EXPECT_TRUE(capture.contains("🚨 DEADLOCK PREVENTED: settings load"));
}

TEST_F(DeadlockGuardTest, PlainAsyncLocksToo) {
    AsyncMutex mutex;
    AsyncRwLock rwlock;
    auto held_mutex = mutex.try_lock();
    auto held_write = rwlock.try_write();
    auto m = spawn(io, lock_or_skip(mutex, kLockWaitLong, "wallet cache", clock));
    // Reader and writer wait behind the same write guard and expire in the same advance as the
    // mutex wait, each with its own warning, hence three.
    auto r = spawn(io, read_or_skip(rwlock, kLockWaitLong, "radar read", clock));
    auto w = spawn(io, write_or_skip(rwlock, kLockWaitLong, "radar write", clock));
    clock.run_for(io, kLockWaitLong);
    ASSERT_TRUE(m->value && r->value && w->value);
    EXPECT_FALSE(m->value->has_value());
    EXPECT_FALSE(r->value->has_value());
    EXPECT_FALSE(w->value->has_value());
    EXPECT_EQ(warnings(), 3);
    EXPECT_TRUE(capture.contains("🚨 DEADLOCK PREVENTED: radar write"));
}

}  // namespace
}  // namespace vexarin::core
