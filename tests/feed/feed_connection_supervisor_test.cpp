// The feed supervisor in virtual time: the 60 s look while connected, the
// retry waits after failed starts and their reset, the end after the 11th
// failure in a row or a duplicate connection; and once with the real client
// against the loopback feed.

#include "feed/feed_supervisor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "feed/feed_connection_fixture.hpp"

namespace vexarin::feed::test {
namespace {

using Duration = core::Clock::duration;

// Answers start() from a script (an empty script fails with "no more"), and
// is_connection_active() with a flag the test sets.
class ScriptedFeed {
public:
    // Read again at each look, so a test may flip it while the supervisor runs. Left at false,
    // each look finds no connection and leads to a start.
    bool active = false;
    std::deque<core::Status> results;
    int starts = 0;

    // Both closures keep a pointer to this object, so the feed must outlive the supervisor. The
    // coroutines are static functions that take the pointer as a parameter: it is copied into the
    // coroutine frame and does not hang on the life of a closure.
    SupervisedFeed controls() {
        return SupervisedFeed{[this] { return is_active(this); }, [this] { return start(this); }};
    }

private:
    static core::Task<bool> is_active(ScriptedFeed* self) { co_return self->active; }
    static core::Task<core::Status> start(ScriptedFeed* self) {
        // Counted before the script is consulted, so a start that fails with "no more" counts too.
        // The test of eleven failures relies on that: its script is empty.
        ++self->starts;
        if (self->results.empty()) co_return core::Status::failure("no more");
        core::Status next = self->results.front();
        self->results.pop_front();
        co_return next;
    }
};

core::Status failed(std::string text) { return core::Status::failure(std::move(text)); }

class FeedSupervisorTest : public ::testing::Test {
protected:
    // Gives the time left for the one sleeper. With none or several asleep it gives nothing, so a
    // comparison with a duration fails instead of reading a deadline that may not exist.
    std::optional<Duration> wait() const {
        if (clock_.sleepers() != 1) return std::nullopt;
        return *clock_.next_deadline() - clock_.now();
    }
    void run() { core::VirtualClock::run_ready(io_); }

    core::VirtualClock clock_;
    ScriptedFeed feed_;
    // Declared last and so destroyed first: handlers still queued in it go while the clock and the
    // feed exist.
    asio::io_context io_;
};

TEST_F(FeedSupervisorTest, WhileConnectedItLooksAgainEveryMinuteWithoutStarting) {
    feed_.active = true;
    auto supervisor = core::test::spawn(io_, run_feed_supervisor(feed_.controls(), clock_));
    for (int look = 0; look < 3; ++look) {
        run();
        ASSERT_EQ(wait(), Duration(60s));
        clock_.advance(60s);
    }
    EXPECT_EQ(feed_.starts, 0);
    EXPECT_TRUE(supervisor->pending());
}

TEST_F(FeedSupervisorTest, FailedStartsWaitLongerEachTimeAndTheEleventhEndsIt) {
    auto supervisor = core::test::spawn(io_, run_feed_supervisor(feed_.controls(), clock_));
    // Ten failures are each followed by a wait, 5 s longer than the one before and 275 s in sum.
    // The eleventh failure has no wait, which is why the list stops at 50.
    for (const int seconds : {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}) {
        run();
        ASSERT_EQ(wait(), Duration(std::chrono::seconds(seconds)));
        clock_.advance(*wait());
    }
    run();
    EXPECT_TRUE(supervisor->finished()) << "still running after 11 failures";
    EXPECT_EQ(feed_.starts, 11);
    EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(FeedSupervisorTest, ASuccessfulStartClearsTheCountAndAQuickOnePausesASecond) {
    feed_.results = {failed("Failed to connect to WebSocket: refused"), failed("WebSocket message error: reset"),
                     core::Status::success()};
    auto supervisor = core::test::spawn(io_, run_feed_supervisor(feed_.controls(), clock_));
    run();
    ASSERT_EQ(wait(), Duration(5s));
    clock_.advance(5s);
    run();
    ASSERT_EQ(wait(), Duration(10s));
    clock_.advance(10s);
    run();
    // The third start succeeded at once: one second before the next look.
    EXPECT_EQ(feed_.starts, 3);
    ASSERT_EQ(wait(), Duration(1s)) << "a run that returned at once must not loop";
    // The script is now empty, so the fourth start fails. Counted as a first failure it waits 5 s;
    // had the two earlier failures been kept, it would wait 15 s.
    clock_.advance(1s);
    run();
    EXPECT_EQ(feed_.starts, 4);
    EXPECT_EQ(wait(), Duration(5s)) << "the failure count was not cleared";
}

TEST_F(FeedSupervisorTest, RunsThatKeepReturningAtOnceLookOncePerSecond) {
    feed_.results.assign(5, core::Status::success());
    auto supervisor = core::test::spawn(io_, run_feed_supervisor(feed_.controls(), clock_));
    run();
    // Starts fall at 0, 1, 2, 3 and 4 s, which uses up the five scripted successes; the next would
    // come at 5 s, after the 4.5 s are over.
    clock_.run_for(io_, 4500ms);
    EXPECT_EQ(feed_.starts, 5) << "one start per second, not a busy loop";
}

TEST_F(FeedSupervisorTest, ADuplicateConnectionEndsItAtOnce) {
    feed_.results = {failed("Failed to connect to WebSocket: refused"),
                     core::Status::failure("DUPLICATE_CONNECTION: please keep only one websocket connection",
                                           core::ErrorKind::duplicate_connection)};
    auto supervisor = core::test::spawn(io_, run_feed_supervisor(feed_.controls(), clock_));
    run();
    // The first failure is an ordinary one and leaves a sleeper to advance past. The second
    // carries the duplicate_connection kind and ends the supervisor with no further wait.
    clock_.advance(*wait());
    run();
    EXPECT_TRUE(supervisor->finished());
    EXPECT_EQ(feed_.starts, 2);
    EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(FeedConnectionTest, TheSupervisorStopsForGoodWhenTheFeedRefusesASecondConnection) {
    auto owned = std::make_shared<FeedClient>(feed_.url(), nullptr, sink_, options());
    auto supervisor = spawn(run_feed_supervisor(supervised(owned), clock_));
    ASSERT_TRUE(opened(0));
    feed_.close_duplicate(0);
    ASSERT_TRUE(drive([&] { return supervisor->finished(); }));
    EXPECT_FALSE(supervisor->error);
    // One connection and no sleeper together show that no second attempt was made and none is
    // planned.
    EXPECT_EQ(feed_.connection_count(), 1u);
    EXPECT_EQ(clock_.sleepers(), 0u);
}

}  // namespace
}  // namespace vexarin::feed::test
