/*
 * Checks that a blocking function can be handed to a pool and awaited like any other task: it runs
 * on another thread, while its result or exception comes back to the coroutine on the io_context.
 * Each case spawns the awaiting task and then runs the context on the test's own thread, so that
 * thread is where the coroutine has to resume. The timeout case uses promises to hold the function
 * back until the awaiter has already given up.
 */
#include "core/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/timeout.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

struct Observed {
    std::thread::id work_thread;
    std::thread::id resumed_thread;
    bool resumed_in_context = false;
};

Task<std::string> call_and_observe(BlockingPool& pool, asio::io_context& io, Observed& seen) {
    // seen is written from the pool thread here and from the resumed coroutine below; the co_await
    // keeps the two apart in time, so the plain fields need no lock.
    std::string text = co_await pool.run([&seen] {
        seen.work_thread = std::this_thread::get_id();
        return std::string("blocking result");
    });
    seen.resumed_thread = std::this_thread::get_id();
    seen.resumed_in_context = io.get_executor().running_in_this_thread();
    co_return text;
}

TEST(BlockingPool, RunsElsewhereAndResumesOnTheCallersExecutor) {
    BlockingPool pool(2);
    asio::io_context io;
    Observed seen;
    auto result = spawn(io, call_and_observe(pool, io, seen));
    io.run();  // the pending call keeps the context busy until it resumes

    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*result->value, "blocking result");
    EXPECT_NE(seen.work_thread, std::this_thread::get_id());
    EXPECT_EQ(seen.resumed_thread, std::this_thread::get_id());
    EXPECT_TRUE(seen.resumed_in_context);
}

Task<std::string> call_failing(BlockingPool& pool) {
    try {
        co_await pool.run([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
        co_return std::string("caught: ") + e.what();
    }
    co_return "not thrown";
}

TEST(BlockingPool, ExceptionsReachTheAwaitingCoroutine) {
    BlockingPool pool(1);
    asio::io_context io;
    auto result = spawn(io, call_failing(pool));
    io.run();
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*result->value, "caught: disk on fire");
}

TEST(BlockingPool, VoidAndMoveOnlyResults) {
    BlockingPool pool(1);
    asio::io_context io;
    int side_effect = 0;
    auto done = spawn(io, pool.run([&side_effect] { side_effect = 5; }));
    // unique_ptr cannot be copied, so this compiles only if the result is moved all the way from
    // the pool into the Outcome.
    auto owned = spawn(io, pool.run([] { return std::make_unique<int>(6); }));
    io.run();
    EXPECT_TRUE(done->value.has_value());
    EXPECT_EQ(side_effect, 5);
    ASSERT_TRUE(owned->value.has_value());
    EXPECT_EQ(**owned->value, 6);
}

// The awaiter gives up while the function still runs: it resumes at once,
// and the function's late result is dropped without touching the awaiter.
TEST(BlockingPool, AbandonedCallDoesNotWaitForTheFunction) {
    BlockingPool pool(1);
    asio::io_context io;
    VirtualClock clock;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> finished;

    auto call = spawn(io, with_timeout(pool.run([released, &finished] {
                                           released.wait();
                                           finished.set_value();
                                           return 1;
                                       }),
                                       20ms, clock));
    // Only virtual time passes here; the function is still blocked on released, so the call can
    // have ended only through the timeout.
    clock.run_for(io, 20ms);
    ASSERT_TRUE(call->value.has_value());
    EXPECT_FALSE(call->value->has_value());

    release.set_value();
    // The function refers to finished, a local of this test, so the test waits for it before going
    // on.
    finished.get_future().wait();
    // A context that ran out of work stays stopped, and poll would then do nothing without this
    // restart.
    io.restart();
    io.poll();  // nothing comes back for the abandoned call
}

TEST(BlockingPool, ProcessWidePoolIsShared) {
    EXPECT_EQ(&blocking_pool(), &blocking_pool());
    asio::io_context io;
    auto result = spawn(io, blocking_pool().run([] { return 2 + 2; }));
    io.run();
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*result->value, 4);
}

}  // namespace
}  // namespace vexarin::core
