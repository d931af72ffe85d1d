// Timed acquisitions of one lock by many coroutines on a multi-threaded
// runtime, where a grant, a deadline and a cancellation from outside land on
// different threads at once: the lock is never held by a writer and anyone
// else together, never lost, and the run ends with the lock free and nobody
// queued. A stress test: it runs for a while (longer under the address
// sanitizer, which is where a fault of memory shows) rather than for a count.
//
// What it guards is the lock's hand-off under load: a grant that races a
// deadline or a cancellation is kept or passed on, never lost or shared. It
// does not reliably see the strands that timed waits and with_timeout race
// on: without them the two sides of a race end on two threads at once only
// now and then, and the harm is memory corruption that may go unseen here.
// lock_bound_race_test.cpp holds each of those two strands to one step, one
// case each (Deadline, CancelledFromOutside).
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/fair_lock.hpp"
#include "core/timeout.hpp"
#include "support/sanitizer.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using detail::FairLock;
using detail::LockMode;

constexpr int kCoroutines = 32;
constexpr int kRuntimeThreads = 4;
constexpr int kMaxWaitMicros = 300;
constexpr auto kRunFor = vexarin::testing::kAddressSanitizer ? std::chrono::seconds(10) : std::chrono::seconds(2);

struct Tally {
    std::atomic<long> granted{0};
    std::atomic<long> given_up{0};
    std::atomic<int> writers{0};
    std::atomic<int> readers{0};
    std::atomic<bool> overlapped{false};

    void enter(LockMode mode) {
        if (mode == LockMode::Exclusive) {
            if (writers.fetch_add(1) != 0 || readers.load() != 0) overlapped = true;
        } else {
            readers.fetch_add(1);
            if (writers.load() != 0) overlapped = true;
        }
    }
    void leave(LockMode mode) {
        if (mode == LockMode::Exclusive) {
            writers.fetch_sub(1);
        } else {
            readers.fetch_sub(1);
        }
    }
};

// How one acquisition is bounded.
enum class Bound {
    // acquire_for's own deadline.
    Deadline,
    // A longer deadline cut short from outside by with_timeout: a
    // cancellation that races the grant.
    CancelledFromOutside,
};

Task<bool> acquire(FairLock& lock, LockMode mode, Bound bound, std::chrono::microseconds wait) {
    if (bound == Bound::Deadline) {
        auto acquiring = lock.acquire_for(mode, wait, system_clock());
        co_return co_await std::move(acquiring);
    }
    auto acquiring = lock.acquire_for(mode, 2 * wait + 1us, system_clock());
    auto bounded = with_timeout(std::move(acquiring), wait);
    const std::optional<bool> held = co_await std::move(bounded);
    co_return held.value_or(false);
}

Task<void> contend(FairLock& lock, Tally& tally, Bound bound, unsigned seed, std::chrono::steady_clock::time_point end) {
    std::minstd_rand random(seed);
    std::uniform_int_distribution<int> micros(0, kMaxWaitMicros);
    const auto executor = co_await asio::this_coro::executor;
    while (std::chrono::steady_clock::now() < end) {
        const LockMode mode = random() % 4 == 0 ? LockMode::Shared : LockMode::Exclusive;
        auto acquiring = acquire(lock, mode, bound, std::chrono::microseconds(micros(random)));
        const bool granted = co_await std::move(acquiring);
        if (!granted) {
            ++tally.given_up;
            continue;
        }
        ++tally.granted;
        tally.enter(mode);
        // Held across a turn of the runtime, so that others queue behind it.
        auto turn = asio::post(executor, asio::use_awaitable);
        co_await std::move(turn);
        tally.leave(mode);
        lock.release(mode);
    }
}

class LockContentionStressTest : public ::testing::TestWithParam<Bound> {};

TEST_P(LockContentionStressTest, ManyCoroutinesOnFourThreadsNeverShareOrLoseTheLock) {
    FairLock lock;
    Tally tally;
    std::vector<std::shared_ptr<test::Outcome<void>>> contenders;
    {
        asio::thread_pool runtime(kRuntimeThreads);
        const auto end = std::chrono::steady_clock::now() + kRunFor;
        for (int i = 0; i < kCoroutines; ++i) {
            contenders.push_back(test::spawn(runtime, contend(lock, tally, GetParam(), static_cast<unsigned>(i) + 1, end)));
        }
        // The contenders stop at `end`; the runtime then runs out of work.
        runtime.join();
    }
    for (const auto& c : contenders) {
        ASSERT_TRUE(c->finished());
        EXPECT_FALSE(c->error) << "a contender failed";
    }
    EXPECT_FALSE(tally.overlapped.load()) << "a writer held the lock together with someone else";
    EXPECT_GT(tally.granted.load(), 0);
    EXPECT_GT(tally.given_up.load(), 0) << "no wait reached its bound: the test stressed nothing";
    EXPECT_FALSE(lock.held_exclusive());
    EXPECT_EQ(lock.shared_holders(), 0u);
    EXPECT_EQ(lock.queued(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, LockContentionStressTest,
                         ::testing::Values(Bound::Deadline, Bound::CancelledFromOutside),
                         [](const ::testing::TestParamInfo<Bound>& info) {
                             return info.param == Bound::Deadline ? "Deadline" : "CancelledFromOutside";
                         });

}  // namespace
}  // namespace vexarin::core
