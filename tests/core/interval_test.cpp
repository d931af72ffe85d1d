/*
 * Checks when an Interval lets its ticks through, on virtual time so that the expected instants
 * are exact. Each test spawns a coroutine on an io_context it drives itself, moves the clock with
 * run_for, then compares completion times as offsets from the start, or the due time from
 * next_tick(). Due times lie on a grid of whole periods, which short, late or cancelled waits
 * leave in place and reset() moves.
 */
#include "core/interval.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class IntervalTest : public ::testing::Test {
protected:
    asio::io_context io;
    VirtualClock clock;
    const Clock::time_point t0 = clock.now();
    std::vector<Clock::duration> ticks;  // when each tick completed, from t0

    // Ticks `count` times; before tick i waits `pauses[i]` (work that takes time).
    Task<void> consume(Interval& interval, std::vector<Clock::duration> pauses) {
        for (Clock::duration pause : pauses) {
            if (pause > 0ms) co_await clock.sleep_for(pause);
            co_await interval.tick();
            ticks.push_back(clock.now() - t0);
        }
    }
};

TEST_F(IntervalTest, FirstTickIsImmediateThenOnePerPeriod) {
    Interval interval(clock, 100ms);
    spawn(io, consume(interval, {0ms, 0ms, 0ms, 0ms}));
    VirtualClock::run_ready(io);
    EXPECT_EQ(ticks, (std::vector<Clock::duration>{0ms}));
    // Stops 1 ms short of the second tick; the 201 ms below then end at 300 ms, exactly on the
    // fourth.
    clock.run_for(io, 99ms);
    EXPECT_EQ(ticks.size(), 1u);
    clock.run_for(io, 201ms);
    EXPECT_EQ(ticks, (std::vector<Clock::duration>{0ms, 100ms, 200ms, 300ms}));
}

TEST_F(IntervalTest, WorkShorterThanThePeriodDoesNotShiftTheGrid) {
    Interval interval(clock, 100ms);
    // The ticks are asked for at 0, 30, 199 and 210 ms, yet each completes on the next grid point.
    spawn(io, consume(interval, {0ms, 30ms, 99ms, 10ms}));
    clock.run_for(io, 1s);
    EXPECT_EQ(ticks, (std::vector<Clock::duration>{0ms, 100ms, 200ms, 300ms}));
}

TEST_F(IntervalTest, MissedTicksAreSkippedNotBurst) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> pauses;
        std::vector<Clock::duration> expected;
    };
    // In the last case the second tick comes at 300 ms, not 350: the grid counts from
    // construction, not from the first tick.
    const Case cases[] = {
        // Late by 2.5 periods: the overdue tick at once, then back on the grid.
        {"between grid points", {0ms, 350ms, 0ms, 0ms}, {0ms, 350ms, 400ms, 500ms}},
        // Late exactly onto a grid point: that tick now, the next a period on.
        {"on a grid point", {0ms, 300ms, 0ms}, {0ms, 300ms, 400ms}},
        // The first tick itself asked for late.
        {"late first tick", {250ms, 0ms}, {250ms, 300ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        VirtualClock local;
        const Clock::time_point start = local.now();
        std::vector<Clock::duration> seen;
        Interval interval(local, 100ms);
        // The coroutine reaches its captures through this lambda object, so the lambda has to stay
        // alive until the run below has finished it.
        auto body = [&]() -> Task<void> {
            for (Clock::duration pause : c.pauses) {
                if (pause > 0ms) co_await local.sleep_for(pause);
                co_await interval.tick();
                seen.push_back(local.now() - start);
            }
        };
        spawn(context, body());
        local.run_for(context, 2s);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(IntervalTest, CancelledTickKeepsTheSchedule) {
    Interval interval(clock, 100ms);
    spawn(io, interval.tick());
    VirtualClock::run_ready(io);
    ASSERT_EQ(interval.next_tick(), t0 + 100ms);

    asio::cancellation_signal cancel;
    auto pending = spawn(io, interval.tick(), cancel.slot());
    clock.run_for(io, 50ms);
    cancel.emit(asio::cancellation_type::terminal);
    // The emit only requests the cancellation; the coroutine must run again before it ends as
    // aborted.
    VirtualClock::run_ready(io);
    EXPECT_TRUE(pending->aborted());
    EXPECT_EQ(interval.next_tick(), t0 + 100ms);

    spawn(io, consume(interval, {0ms}));
    // This wait begins at 50 ms and needs only the remaining 50, so the cancelled tick did not use
    // up its slot.
    clock.run_for(io, 50ms);
    EXPECT_EQ(ticks, (std::vector<Clock::duration>{100ms}));
}

TEST_F(IntervalTest, ResetRestartsThePeriodFromNow) {
    Interval interval(clock, 100ms);
    spawn(io, interval.tick());
    clock.run_for(io, 30ms);
    interval.reset();
    EXPECT_EQ(interval.next_tick(), t0 + 130ms);
}

}  // namespace
}  // namespace vexarin::core
