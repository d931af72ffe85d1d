/*
 * Races operations against a time limit on a virtual clock, so deadlines are met to the
 * millisecond without real waiting. Each test spawns a coroutine, lets the clock and the
 * io_context run, and then looks at the stored value or error. The count of sleepers shows whether
 * the timer or the operation was left waiting after the outcome was known.
 */
#include "core/timeout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class TimeoutTest : public ::testing::Test {
protected:
    asio::io_context io;
    VirtualClock clock;
    bool op_cancelled = false;

    // Takes `d` of virtual time, then yields `value`; notes being cancelled.
    Task<int> slow_value(Clock::duration d, int value) {
        try {
            co_await clock.sleep_for(d);
        } catch (const boost::system::system_error&) {
            op_cancelled = true;
            // Without the rethrow a cancelled operation would fall through to co_return and look
            // as if it had finished normally.
            throw;
        }
        co_return value;
    }
};

TEST_F(TimeoutTest, ResultWithinTheLimitIsReturnedAndTheTimerStopped) {
    auto result = spawn(io, with_timeout(slow_value(30ms, 7), 100ms, clock));
    clock.run_for(io, 30ms);
    ASSERT_TRUE(result->value.has_value());
    // Two optionals are nested: the outer one is set once the coroutine has finished, the inner
    // one is empty if the limit ran out.
    EXPECT_EQ(*result->value, std::optional<int>(7));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(TimeoutTest, ExpiryCancelsTheOperationAtTheDeadline) {
    auto result = spawn(io, with_timeout(slow_value(1h, 7), 100ms, clock));
    // Stopping 1 ms short of the limit shows that expiry comes neither early nor late.
    clock.run_for(io, 99ms);
    EXPECT_TRUE(result->pending());
    clock.run_for(io, 1ms);
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*result->value, std::nullopt);
    EXPECT_TRUE(op_cancelled);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(TimeoutTest, VoidOperationsReportWhetherTheyFinished) {
    auto quick = spawn(io, with_timeout(clock.sleep_for(10ms), 20ms, clock));
    auto slow = spawn(io, with_timeout(clock.sleep_for(30ms), 20ms, clock));
    clock.run_for(io, 20ms);
    ASSERT_TRUE(quick->value && slow->value);
    // With no value to hand back, the outcome is a bool: true for finished in time.
    EXPECT_TRUE(*quick->value);
    EXPECT_FALSE(*slow->value);
}

// The co_return is never reached, but it makes this a coroutine. Without it the exception would
// leave the call itself, before with_timeout could receive a task.
Task<int> fails_at_once() {
    throw std::runtime_error("bad request");
    co_return 0;
}

// An error is the operation's answer: it comes back at once, not as a
// timeout later.
TEST_F(TimeoutTest, ErrorsPropagateImmediately) {
    auto result = spawn(io, with_timeout(fails_at_once(), 1h, clock));
    VirtualClock::run_ready(io);
    ASSERT_TRUE(result->error);
    EXPECT_THROW(std::rethrow_exception(result->error), std::runtime_error);
    // Virtual time has not moved, so the error did not wait for the limit of one hour.
    EXPECT_EQ(clock.now(), VirtualClock::kDefaultStart);
}

Task<Result<std::unique_ptr<int>>> make_owned() { co_return std::make_unique<int>(3); }

TEST_F(TimeoutTest, ResultsNeedNotBeDefaultConstructible) {
    auto result = spawn(io, with_timeout(make_owned(), 1s, clock));
    VirtualClock::run_ready(io);
    ASSERT_TRUE(result->value.has_value());
    ASSERT_TRUE(result->value->has_value());
    const Result<std::unique_ptr<int>>& owned = **result->value;
    ASSERT_TRUE(owned.ok());
    EXPECT_EQ(**owned, 3);
}

TEST_F(TimeoutTest, CancellingTheCallerCancelsBoth) {
    asio::cancellation_signal cancel;
    auto result = spawn(io, with_timeout(slow_value(1h, 1), 1h, clock), cancel.slot());
    VirtualClock::run_ready(io);
    // One sleeper is the operation, the other the time limit; cancelling the caller has to end
    // both.
    EXPECT_EQ(clock.sleepers(), 2u);
    cancel.emit(asio::cancellation_type::terminal);
    VirtualClock::run_ready(io);
    EXPECT_TRUE(result->error);
    EXPECT_TRUE(op_cancelled);
    EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace vexarin::core
