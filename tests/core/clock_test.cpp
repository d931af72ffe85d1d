/*
 * Drives VirtualClock by hand through an io_context to pin down when sleepers wake, in what order
 * and what time they see, then checks deadline arithmetic at the ends of the range and
 * cancellation on the system clock. A spawned sleep registers with the clock only once its
 * coroutine has run as far as the wait, so tests call run_ready before counting sleepers or
 * calling advance. advance moves time alone and leaves the waking to a later run_ready, while
 * run_for does both, deadline by deadline.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class VirtualClockTest : public ::testing::Test {
protected:
    asio::io_context io;
    VirtualClock clock;
    // Members initialise in declaration order, so this must stay below clock. Tests measure
    // offsets from it and do not depend on the starting time.
    const Clock::time_point t0 = clock.now();

    // Logs the time seen on waking, not the deadline, so a late wake shows. The log is held by
    // reference and must outlive the coroutine.
    Task<void> sleep_and_log(Clock::duration d, std::string name, std::vector<std::string>& log) {
        co_await clock.sleep_for(d);
        log.push_back(name + "@" + std::to_string((clock.now() - t0) / 1ms));
    }
};

TEST_F(VirtualClockTest, WakesInDeadlineOrderAndEqualDeadlinesInArrivalOrder) {
    std::vector<std::string> log;
    spawn(io, sleep_and_log(30ms, "c", log));
    spawn(io, sleep_and_log(10ms, "a1", log));
    spawn(io, sleep_and_log(20ms, "b", log));
    spawn(io, sleep_and_log(10ms, "a2", log));
    VirtualClock::run_ready(io);
    EXPECT_EQ(clock.sleepers(), 4u);
    EXPECT_EQ(clock.next_deadline(), t0 + 10ms);

    // 25ms lies past b at 20ms and short of c at 30ms, so c stays asleep and the clock ends at
    // 25ms, not at the last deadline served.
    clock.run_for(io, 25ms);
    EXPECT_EQ(log, (std::vector<std::string>{"a1@10", "a2@10", "b@20"}));
    EXPECT_EQ(clock.now(), t0 + 25ms);

    clock.run_for(io, 5ms);
    EXPECT_EQ(log.back(), "c@30");
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(VirtualClockTest, AdvanceMovesTimeButRunsNothing) {
    std::vector<std::string> log;
    spawn(io, sleep_and_log(10ms, "a", log));
    VirtualClock::run_ready(io);

    clock.advance(50ms);
    EXPECT_EQ(clock.now(), t0 + 50ms);
    EXPECT_TRUE(log.empty());
    VirtualClock::run_ready(io);
    // Woken by the jump, it sees the time the jump reached.
    EXPECT_EQ(log, std::vector<std::string>{"a@50"});

    clock.advance_to(t0 + 10ms);  // never backwards
    EXPECT_EQ(clock.now(), t0 + 50ms);
}

TEST_F(VirtualClockTest, RunForStopsAtEveryDeadlineSoLoopsFireAsInRealTime) {
    std::vector<Clock::duration> ticks;
    // The closure needs a name that outlives the run: the coroutine reaches its captures through
    // the closure object, not through copies in its frame.
    auto loop = [&]() -> Task<void> {
        for (int i = 0; i < 10; ++i) {
            co_await clock.sleep_for(10ms);
            ticks.push_back(clock.now() - t0);
        }
    };
    spawn(io, loop());
    // Each pass sets its deadline from the current time, so a single jump to 35ms would make the
    // first tick 35ms. The fourth deadline, 40ms, is not reached.
    clock.run_for(io, 35ms);
    EXPECT_EQ(ticks, (std::vector<Clock::duration>{10ms, 20ms, 30ms}));
}

TEST_F(VirtualClockTest, DeadlineAlreadyReachedCompletesWithoutSleeping) {
    auto past = spawn(io, clock.sleep_until(t0 - 1s));
    auto now = spawn(io, clock.sleep_for(0ms));
    VirtualClock::run_ready(io);
    EXPECT_TRUE(past->value.has_value());
    EXPECT_TRUE(now->value.has_value());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(VirtualClockTest, CancelledSleepThrowsAbortedAndLeavesTheClock) {
    asio::cancellation_signal cancel;
    auto sleep = spawn(io, clock.sleep_for(1h), cancel.slot());
    VirtualClock::run_ready(io);
    ASSERT_EQ(clock.sleepers(), 1u);

    cancel.emit(asio::cancellation_type::terminal);
    VirtualClock::run_ready(io);
    EXPECT_TRUE(sleep->aborted());
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(clock.now(), t0);
}

TEST(VirtualClockLifetime, SleepersOfADestroyedContextLeaveTheClock) {
    VirtualClock clock;
    {
        // Declared after clock, so the context and its suspended frames go first, and their
        // destruction must take both sleepers off the clock.
        asio::io_context io;
        spawn(io, clock.sleep_for(1s));
        spawn(io, clock.sleep_for(2s));
        VirtualClock::run_ready(io);
        ASSERT_EQ(clock.sleepers(), 2u);
    }
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(5s);  // nothing left to wake
}

TEST(VirtualClockLifetime, ClockMayGoBeforeItsSleepers) {
    asio::io_context io;
    auto clock = std::make_unique<VirtualClock>();
    auto sleep = spawn(io, clock->sleep_for(1s));
    VirtualClock::run_ready(io);
    clock.reset();
    VirtualClock::run_ready(io);
    EXPECT_TRUE(sleep->pending());
}  // the io_context then destroys the sleeping frame

TEST(ClockDeadline, SaturatesInsteadOfOverflowing) {
    VirtualClock clock;
    EXPECT_EQ(clock.deadline_after(Clock::duration::max()), Clock::time_point::max());
    EXPECT_EQ(clock.deadline_after(3s), clock.now() + 3s);
    EXPECT_EQ(clock.deadline_after(-3s), clock.now() - 3s);

    // Two seconds back from here would land one second below the range, so the result is clamped
    // to the minimum.
    VirtualClock early(Clock::time_point::min() + 1s);
    EXPECT_EQ(early.deadline_after(-2s), Clock::time_point::min());
    VirtualClock late(Clock::time_point::max() - 1s);
    EXPECT_EQ(late.deadline_after(2s), Clock::time_point::max());
}

TEST(SystemClock, SleepIsCancellable) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    auto sleep = spawn(io, system_clock().sleep_for(24h), cancel.slot());
    // run() would block on the 24h timer; poll() only starts the sleep.
    io.poll();
    EXPECT_TRUE(sleep->pending());
    cancel.emit(asio::cancellation_type::terminal);
    io.run();  // returns: the cancelled timer holds no more work
    EXPECT_TRUE(sleep->aborted());
}

TEST(SystemClock, ReachedDeadlineCompletes) {
    asio::io_context io;
    const Clock::time_point before = system_clock().now();
    auto sleep = spawn(io, system_clock().sleep_until(before));
    io.run();
    EXPECT_TRUE(sleep->value.has_value());
    EXPECT_GE(system_clock().now(), before);
}

}  // namespace
}  // namespace vexarin::core
