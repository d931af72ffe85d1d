// A lock's grant that comes as the wait's bound is reached, on the
// multi-threaded runtime: the grant and the bound each wake their side of
// the wait's race together. The runtime holds every coroutine step
// (core/held_executor.hpp), so the test counts the steps the two wake-ups
// made ready: the race runs on a strand of its own and hands the runtime one
// step, never one per side (two would run on two threads at once, and the
// winner's cancellation of the loser would reach a wait that its own thread
// is ending). Whichever side then wins, the lock is neither lost nor shared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "core/clock.hpp"
#include "core/fair_lock.hpp"
#include "core/held_executor.hpp"
#include "core/timeout.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using detail::FairLock;
using detail::LockMode;
using test::HeldRuntime;

constexpr auto kBound = 5s;

struct BoundCase {
    const char* name;
    // A timed exclusive acquisition whose bound is reached at kBound.
    Task<bool> (*acquire)(FairLock& lock, Clock& clock);
};

// acquire_for's own deadline: its wake-up's wait_until races grant and deadline.
Task<bool> by_its_deadline(FairLock& lock, Clock& clock) {
    auto acquiring = lock.acquire_for(LockMode::Exclusive, kBound, clock);
    co_return co_await std::move(acquiring);
}

// A longer deadline cut short from outside by with_timeout, which races the
// acquisition against its own sleep.
Task<bool> cut_short_from_outside(FairLock& lock, Clock& clock) {
    auto acquiring = lock.acquire_for(LockMode::Exclusive, 2 * kBound, clock);
    auto bounded = with_timeout(std::move(acquiring), kBound, clock);
    const std::optional<bool> held = co_await std::move(bounded);
    co_return held.value_or(false);
}

void PrintTo(const BoundCase& bound, std::ostream* out) { *out << bound.name; }

class LockBoundRaceTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(LockBoundRaceTest, AGrantAsTheBoundIsReachedStartsNothingBesideTheBoundsStep) {
    VirtualClock clock;
    FairLock lock;
    HeldRuntime rt;
    ASSERT_TRUE(lock.try_acquire(LockMode::Exclusive));
    auto acquired = test::spawn_ending(rt.executor(), GetParam().acquire(lock, clock));
    rt.settle();
    ASSERT_EQ(lock.queued(), 1u);

    clock.advance(kBound);
    lock.release(LockMode::Exclusive);  // granted to the waiter at once
    rt.poll();
    const std::size_t ready = rt.held();
    EXPECT_EQ(ready, 1u) << "the grant resumed the waiter beside the bound's step: a runtime of several threads "
                            "runs the two together";

    // Two steps let go on several threads are the corruption itself, which
    // would end the test program now and then rather than report; one
    // thread runs them one after the other.
    rt.run_on_threads(ready == 1 ? 3 : 1);
    ASSERT_TRUE(HeldRuntime::wait_for([&] { return acquired->ended(); }));
    rt.stop();
    ASSERT_FALSE(acquired->error);
    ASSERT_TRUE(acquired->value);
    // Granted as the bound came: the waiter keeps it, or passes it on.
    EXPECT_EQ(lock.held_exclusive(), *acquired->value);
    if (*acquired->value) lock.release(LockMode::Exclusive);
    EXPECT_FALSE(lock.held_exclusive());
    EXPECT_EQ(lock.queued(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, LockBoundRaceTest,
                         ::testing::Values(BoundCase{"Deadline", &by_its_deadline},
                                           BoundCase{"CancelledFromOutside", &cut_short_from_outside}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::core
