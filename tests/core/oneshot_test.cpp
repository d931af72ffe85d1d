/*
 * Exercises a channel that carries one value, or just a signal, from a sender to a receiver that
 * may be waiting in a coroutine. Most tests spawn a receive, drain the ready work with run() and
 * inspect the stored result, so send, drop and timeout happen in a chosen order without real
 * waiting. The outcome is kept in the channel whichever side acts first, and dropping the sender
 * without sending is an outcome too. The last test repeats the exchange with real threads.
 */
#include "core/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/timeout.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;
using test::spawn;

class OneshotTest : public ::testing::Test {
protected:
    asio::io_context io;
    VirtualClock clock;

    // A send or drop only makes the waiting coroutine ready to go on. Its result is visible after
    // the next run().
    void run() { VirtualClock::run_ready(io); }
};

TEST_F(OneshotTest, WaitingReceiverGetsTheValue) {
    auto [tx, rx] = oneshot<std::string>(io.get_executor());
    auto reply = spawn(io, rx.receive());
    run();
    EXPECT_TRUE(reply->pending());

    EXPECT_TRUE(tx.send("done"));
    run();
    // The outer optional says whether the coroutine has finished, and the result inside says
    // whether it got a value or an error. That is why reading the string takes two stars.
    ASSERT_TRUE(reply->value.has_value());
    ASSERT_TRUE(reply->value->ok());
    EXPECT_EQ(**reply->value, "done");
}

TEST_F(OneshotTest, ValueSentBeforeTheReceiverAsksIsKept) {
    auto [tx, rx] = oneshot<std::unique_ptr<int>>();
    EXPECT_TRUE(tx.send(std::make_unique<int>(7)));
    // The refused second send must not replace the first value, as the 7 read below confirms.
    EXPECT_FALSE(tx.send(std::make_unique<int>(8)));  // one shot only

    auto reply = spawn(io, rx.receive());
    run();
    ASSERT_TRUE(reply->value.has_value());
    ASSERT_TRUE(reply->value->ok());
    EXPECT_EQ(***reply->value, 7);

    // An engaged optional holding an error means that nothing more will come. An empty optional
    // would mean that the outcome is still open.
    auto again = rx.try_receive();
    ASSERT_TRUE(again.has_value());
    ASSERT_FALSE(again->ok());
    EXPECT_EQ(again->error(), kAlreadyReceived);
}

TEST_F(OneshotTest, SendToADroppedReceiverReturnsFalse) {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
}

TEST_F(OneshotTest, DroppedSenderEndsTheWaitWithAnError) {
    auto [tx, rx] = oneshot<int>();
    auto reply = spawn(io, rx.receive());
    run();
    EXPECT_TRUE(reply->pending());

    { auto gone = std::move(tx); }
    run();
    ASSERT_TRUE(reply->value.has_value());
    ASSERT_FALSE(reply->value->ok());
    EXPECT_EQ(reply->value->error(), kSenderDropped);
}

TEST_F(OneshotTest, SenderDroppedAfterSendingIsNotAnError) {
    auto [tx, rx] = oneshot<int>();
    ASSERT_TRUE(tx.send(3));
    { auto gone = std::move(tx); }
    auto reply = rx.try_receive();
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->ok());
    EXPECT_EQ(**reply, 3);
}

TEST_F(OneshotTest, StopSignalWithoutAValue) {
    auto [stop_tx, stop_rx] = oneshot<void>();
    // Empty, not an error: the sender is alive and has not signalled yet.
    EXPECT_FALSE(stop_rx.try_receive().has_value());
    auto stopped = spawn(io, stop_rx.receive());
    run();
    EXPECT_TRUE(stopped->pending());
    EXPECT_TRUE(stop_tx.send());
    run();
    ASSERT_TRUE(stopped->value.has_value());
    EXPECT_TRUE(stopped->value->ok());
}

// A receive that gives up (here: a timeout) loses nothing: the value sent
// afterwards is there for the next receive.
TEST_F(OneshotTest, CancelledReceiveKeepsTheLaterValue) {
    auto [tx, rx] = oneshot<int>();
    auto first = spawn(io, with_timeout(rx.receive(), 10ms, clock));
    // Moves the virtual time exactly to the deadline, so the timeout fires without sleeping.
    clock.run_for(io, 10ms);
    ASSERT_TRUE(first->value.has_value());
    // The spawned coroutine has finished, but with an empty inner optional, which is how
    // with_timeout reports that time ran out.
    EXPECT_FALSE(first->value->has_value());

    ASSERT_TRUE(tx.send(42));
    auto second = spawn(io, rx.receive());
    run();
    ASSERT_TRUE(second->value.has_value());
    EXPECT_EQ(**second->value, 42);
}

// A coroutine that waits for the outcome among other things, on one
// Wakeup of its own: woken by a send and by the sender's drop, refused when
// the outcome is there already, and nothing left behind by unwatch.
TEST_F(OneshotTest, AWatcherOnItsOwnWakeupIsWokenBySendAndByDrop) {
    struct Case {
        const char* name;
        bool send;
    };
    for (const Case c : {Case{"send", true}, Case{"drop", false}}) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = oneshot<void>();
        // Held by pointer so that the drop case can destroy the sender at a chosen moment with
        // reset(). The moved-from tx lives on to the end of the iteration.
        auto sender = std::make_unique<OneshotSender<void>>(std::move(tx));
        bool woken = false;
        // The coroutine reads its captures through this closure object, so the closure has to
        // outlive it. Keeping it in a named variable, and not spawning a temporary lambda, ensures
        // that.
        auto watcher = [&]() -> Task<void> {
            detail::Wakeup wake(co_await asio::this_coro::executor);
            EXPECT_TRUE(rx.watch(wake));
            co_await wake.wait();
            // Must come before wake is destroyed at the end of the coroutine, so that the channel
            // keeps no reference to it.
            rx.unwatch(wake);
            woken = true;
        };
        auto done = spawn(io, watcher());
        // Lets the watcher register and suspend. If the outcome came first, watch would return
        // false and the wait would have nothing to wake it.
        run();
        EXPECT_FALSE(woken);
        if (c.send) EXPECT_TRUE(sender->send());
        else sender.reset();
        run();
        EXPECT_TRUE(woken);
        detail::Wakeup late(io.get_executor());
        EXPECT_FALSE(rx.watch(late)) << "the outcome is there: nothing to wait for";
        auto outcome = rx.try_receive();
        ASSERT_TRUE(outcome.has_value());
        // Watching does not consume the outcome: it is still there to take, a success after a send
        // and an error after a drop.
        EXPECT_EQ(outcome->ok(), c.send);
    }
}

TEST_F(OneshotTest, AnUnwatchedWakeupIsNeverNotified) {
    auto [tx, rx] = oneshot<int>();
    {
        detail::Wakeup wake(io.get_executor());
        ASSERT_TRUE(rx.watch(wake));
        rx.unwatch(wake);
    }  // gone: a send must not reach it
    EXPECT_TRUE(tx.send(5));
    auto got = rx.try_receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(**got, 5);
}

TEST(OneshotThreads, SentFromAnotherThreadWhileTheRuntimeWaits) {
    asio::io_context io(2);
    auto [tx, rx] = oneshot<std::string>();
    // Spawned before either thread calls run(), since an io_context without work would return at
    // once.
    auto reply = spawn(io, rx.receive());
    // The send may happen before or after the receive starts waiting, and both orders have to
    // deliver the value. The lambda is mutable because it owns the sender and sends through it.
    std::thread worker([tx = std::move(tx)]() mutable { tx.send("from worker"); });
    std::thread runner([&] { io.run(); });
    io.run();  // returns once the receive has completed: its wait holds the only work
    // Either thread may have run the coroutine that stores the reply, so both are joined before it
    // is read.
    runner.join();
    worker.join();
    ASSERT_TRUE(reply->value.has_value());
    EXPECT_EQ(**reply->value, "from worker");
}

}  // namespace
}  // namespace vexarin::core
