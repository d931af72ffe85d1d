#include "core/wakeup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class WakeupTest : public ::testing::Test {
public:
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

// A notify that comes right after a wait ended without one is kept for the
// next wait, however that wait ended.
struct EndedWait {
    const char* name;
    // Starts a wait and ends it without a notify.
    void (*end)(WakeupTest& test);
};

void PrintTo(const EndedWait& ended, std::ostream* out) { *out << ended.name; }

class WakeupAfterAnEndedWaitTest : public WakeupTest, public ::testing::WithParamInterface<EndedWait> {};

TEST_P(WakeupAfterAnEndedWaitTest, ANotifyRightAfterItIsKeptForTheNextWait) {
    GetParam().end(*this);
    wake.notify();
    auto next = spawn(io, wake.wait());
    run();
    EXPECT_TRUE(next->value.has_value()) << "the notify was lost";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WakeupAfterAnEndedWaitTest,
    ::testing::Values(EndedWait{"CancelledFromOutside",
                                [](WakeupTest& t) {
                                    asio::cancellation_signal signal;
                                    auto cancelled = spawn(t.io, t.wake.wait(), signal.slot());
                                    t.run();
                                    signal.emit(asio::cancellation_type::terminal);
                                    t.run();
                                    ASSERT_TRUE(cancelled->aborted());
                                }},
                      EndedWait{"WaitUntilReachedItsDeadline",
                                [](WakeupTest& t) {
                                    auto timed = spawn(t.io, t.wake.wait_until(t.clock.now() + 5s, t.clock));
                                    t.run();
                                    t.clock.advance(5s);
                                    t.run();
                                    ASSERT_TRUE(timed->value.has_value());
                                }}),
    [](const ::testing::TestParamInfo<EndedWait>& info) { return std::string(info.param.name); });

// The deadline and a notify come together: the sleep is woken first, the
// notify lands before wait_until's wait has been told that it lost. The wait
// ends at the deadline and the notify is kept for the next wait: the waiting
// side, not a wake-up the race threw away, consumes it.
TEST_F(WakeupTest, ANotifyThatArrivesAsWaitUntilEndsAtItsDeadlineIsKeptForTheNextWait) {
    auto timed = spawn(io, wake.wait_until(clock.now() + 5s, clock));
    run();
    ASSERT_TRUE(timed->pending());
    clock.advance(5s);
    wake.notify();
    run();
    ASSERT_TRUE(timed->value.has_value());

    auto next = spawn(io, wake.wait());
    run();
    EXPECT_TRUE(next->value.has_value()) << "the notify that came with the deadline was lost";
}

// The io_context whose shutdown the test can start before it destroys it, as
// the io_context's destructor does first.
class StoppableContext : public asio::io_context {
public:
    using asio::io_context::shutdown;
};

// A service that runs a function from its shutdown. Services shut down newest
// first: one made before the wake-up shuts down after everything the
// wake-up's wait uses.
class AtShutdown : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit AtShutdown(asio::execution_context& context) : service(context) {}
    std::function<void()> run;

private:
    void shutdown() override {
        if (run) std::exchange(run, nullptr)();
    }
};

// A wake-up can outlive its pending wait: a wait the io_context's destruction
// took away (its coroutine is gone) while whoever notifies it does not know
// yet. A notify then finds no wait and does no harm.
TEST(WakeupTeardown, ANotifyWhileItsIoContextIsDestroyedFindsNoWait) {
    StoppableContext io;
    auto& during_shutdown = asio::make_service<AtShutdown>(io);
    detail::Wakeup wake(io.get_executor());
    auto waiting = spawn(io, wake.wait());
    VirtualClock::run_ready(io);
    ASSERT_TRUE(waiting->pending());

    bool notified = false;
    during_shutdown.run = [&] {
        wake.notify();
        notified = true;
    };
    io.shutdown();
    EXPECT_TRUE(notified);
    EXPECT_TRUE(waiting->pending()) << "the wait went with the io_context, unwoken";
}

}  // namespace
}  // namespace vexarin::core
