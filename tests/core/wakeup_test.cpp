#include "core/wakeup.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class WakeupTest : public ::testing::Test {
protected:
    asio::io_context io;
    VirtualClock clock;
    detail::Wakeup wake{io.get_executor()};

    void run() { VirtualClock::run_ready(io); }
};

// A wait cancelled from outside ends as a cancelled Asio wait does, and the
// wake-up serves the next wait as before: a notify then still wakes it, and
// one that came before the wait is kept.
TEST_F(WakeupTest, ACancelledWaitEndsAbortedAndTheNextWaitsStillWake) {
    asio::cancellation_signal signal;
    auto cancelled = spawn(io, wake.wait(), signal.slot());
    run();
    ASSERT_TRUE(cancelled->pending());
    signal.emit(asio::cancellation_type::terminal);
    run();
    EXPECT_TRUE(cancelled->aborted());

    auto next = spawn(io, wake.wait());
    run();
    EXPECT_TRUE(next->pending()) << "nothing notified yet";
    wake.notify();
    run();
    EXPECT_TRUE(next->value.has_value());

    wake.notify();  // before the wait: kept
    auto kept = spawn(io, wake.wait());
    run();
    EXPECT_TRUE(kept->value.has_value());
}

// wait_until ends at the deadline on its clock, or earlier at a notify; the
// branch that lost leaves nothing behind for the next wait.
TEST_F(WakeupTest, WaitUntilEndsAtTheDeadlineOrAtANotify) {
    auto by_deadline = spawn(io, wake.wait_until(clock.now() + 5s, clock));
    run();
    ASSERT_TRUE(by_deadline->pending());
    clock.advance(5s);
    run();
    EXPECT_TRUE(by_deadline->value.has_value());

    auto by_notify = spawn(io, wake.wait_until(clock.now() + 5s, clock));
    run();
    ASSERT_TRUE(by_notify->pending());
    wake.notify();
    run();
    EXPECT_TRUE(by_notify->value.has_value());
    EXPECT_FALSE(clock.next_deadline().has_value()) << "the deadline's sleep ended with the wait";

    auto after = spawn(io, wake.wait());
    run();
    EXPECT_TRUE(after->pending()) << "no wake left over from either branch";
    wake.notify();
    run();
    EXPECT_TRUE(after->value.has_value());
}

}  // namespace
}  // namespace vexarin::core
