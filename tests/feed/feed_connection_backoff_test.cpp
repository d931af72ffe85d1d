// The reconnecting feed client (start) in virtual time: the guard that spaces
// calls 5 s apart while holding the connection manager, the early return when
// a connection is open, the back-off after failures and short connections,
// the reset after a connection that lasted, and the duplicate-connection stop.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "feed/feed_connection_fixture.hpp"

namespace vexarin::feed::test {
namespace {

using testing::LoopbackFeed;
using Duration = core::Clock::duration;

// Runs start as a task that keeps retrying and reads its waits off the virtual clock. The pattern
// is to drive the io_context until exactly one sleeper is on the clock, compare the time it has
// left, then advance by just that amount. The tests share the global connection manager, which
// start reads and updates, so a test that needs an earlier attempt writes it there before
// spawning. GuardCase pairs the age of that attempt with the expected wait: only whole seconds
// count as elapsed, so 2500 ms leaves 5 - 2 = 3 s and 4900 ms leaves 5 - 4 = 1 s.
struct GuardCase {
    std::string name;
    std::optional<Duration> since_last;  // nothing: no earlier accepted call
    Duration wait;
};

TEST_F(FeedConnectionTest, StartWaitsOutWhatIsLeftOfFiveSecondsHoldingTheManager) {
    const std::vector<GuardCase> cases = {
        {"first call", std::nullopt, Duration::zero()},
        {"just now", Duration::zero(), 5s},
        {"2.5 s ago (2 whole seconds)", 2500ms, 3s},
        {"4.9 s ago", 4900ms, 1s},
        {"5 s ago", 5s, Duration::zero()},
        {"a minute ago", 60s, Duration::zero()},
    };
    const std::string url = LoopbackFeed::refused_url();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_ = std::make_unique<Runtime>();  // drops the previous case's tasks
        ConnectionManager before;
        // The clock runs on from case to case, so the earlier attempt is dated back from the
        // present virtual time and not from a fixed start.
        if (c.since_last) before.last_attempt = clock_.now() - *c.since_last;
        set_manager(before);

        // Start has to be spawned first so that it takes the manager before is_connection_active
        // asks for it. The second task then works as a probe: it stays pending exactly as long as
        // the manager is held.
        auto started = spawn(client(url).start());
        auto active = spawn(clients_.back()->is_connection_active());
        core::VirtualClock::run_ready(runtime_->io);
        if (c.wait == Duration::zero()) {
            ASSERT_TRUE(active->finished()) << "the manager was held without a reason";
            EXPECT_EQ(manager().last_attempt, clock_.now());
            continue;
        }
        EXPECT_EQ(only_wait(), c.wait);
        EXPECT_TRUE(active->pending()) << "the manager must stay locked through the wait";
        // Stopping 1 ms short and then adding that 1 ms pins the end of the wait from both sides;
        // a guard that let go early would already have finished the probe here.
        clock_.advance(c.wait - 1ms);
        core::VirtualClock::run_ready(runtime_->io);
        EXPECT_TRUE(active->pending());
        clock_.advance(1ms);
        core::VirtualClock::run_ready(runtime_->io);
        ASSERT_TRUE(active->finished());
        EXPECT_FALSE(*active->value);
        // The attempt is dated when the wait is over, not when start was called, so the next call
        // is spaced from the moment this one was let through.
        EXPECT_EQ(manager().last_attempt, clock_.now());
    }
}

TEST_F(FeedConnectionTest, StartReturnsAtOnceWhileAConnectionIsOpen) {
    const auto earlier = clock_.now() - 1s;
    // An attempt 1 s old would cost a wait of 4 s if the guard looked at the time first. With no
    // sleeper and last_attempt untouched, the test shows that the open connection is checked
    // before either.
    set_manager({.is_connected = true, .last_attempt = earlier, .connection_id = 7});
    auto started = spawn(client(feed_.url()).start());
    core::VirtualClock::run_ready(runtime_->io);
    ASSERT_TRUE(started->finished());
    ASSERT_FALSE(started->error);
    EXPECT_TRUE(*started->value);
    EXPECT_EQ(manager().last_attempt, earlier) << "an early return is no attempt";
    EXPECT_EQ(clock_.sleepers(), 0u);
    EXPECT_EQ(feed_.connection_count(), 0u);
}

TEST_F(FeedConnectionTest, ARefusingFeedIsRetriedForEverWithWaitsCappedAtThirtySeconds) {
    core::LogCapture logs;
    auto started = spawn(client(LoopbackFeed::refused_url()).start());
    // The wait grows by 5 s per failure and the sixth reaches the cap; the seventh would be 35 s
    // without it.
    for (const Duration expected : std::vector<Duration>{5s, 10s, 15s, 20s, 25s, 30s, 30s, 30s}) {
        ASSERT_TRUE(drive([&] { return backoff_wait().has_value(); }));
        EXPECT_EQ(*backoff_wait(), expected);
        clock_.advance(*backoff_wait());
    }
    EXPECT_TRUE(started->pending());
    EXPECT_FALSE(connected());
    // One warning per retry, naming the wait; nothing else from the feed.
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
        if (record.target.rfind("vexarin::feed", 0) == 0) lines.push_back(record.message);
    }
    // The last advance makes the eighth wait due, but nothing runs the io_context afterwards, so a
    // ninth attempt cannot have added a line.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_NE(lines.front().find("Connection refused - retrying in 5 s"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("retrying in 30 s"), std::string::npos) << lines.back();
}

TEST_F(FeedConnectionTest, ShortConnectionsBackOffAndALastingCleanOneResetsTheCount) {
    auto started = spawn(client(feed_.url()).start());
    LoopbackFeed::ConnectionId id = 0;

    // Open, last `lifetime`, end as `end` says; returns the wait that follows
    // (zero: the next connection came without the clock moving).
    auto connection = [&](Duration lifetime, auto end) -> Duration {
        EXPECT_TRUE(opened(id));
        clock_.advance(lifetime);
        end(id);
        const auto ended_at = clock_.now();
        // Feed ids count from 0, so the following connection exists once the count exceeds its id:
        // after connection 0, next is 1 and a count of 2 satisfies the check.
        const auto next = id + 1;
        EXPECT_TRUE(drive([&] { return backoff_wait().has_value() || feed_.connection_count() > next; }));
        ++id;
        if (feed_.connection_count() > next) {
            EXPECT_EQ(clock_.now(), ended_at);
            return Duration::zero();
        }
        const Duration wait = *backoff_wait();
        clock_.advance(wait);
        return wait;
    };
    auto close = [&](LoopbackFeed::ConnectionId i) { feed_.close_normally(i); };
    auto drop = [&](LoopbackFeed::ConnectionId i) { feed_.drop(i); };

    EXPECT_EQ(connection(1s, close), Duration(5s));
    EXPECT_EQ(connection(1s, close), Duration(10s));
    EXPECT_EQ(connection(1s, close), Duration(15s));
    EXPECT_EQ(connection(10s, close), Duration::zero()) << "a clean connection of 10 s reconnects at once";
    EXPECT_EQ(connection(2900ms, close), Duration(5s)) << "the count started again from 0";
    EXPECT_EQ(connection(3s, close), Duration::zero()) << "3 s is long enough";
    EXPECT_EQ(connection(10s, drop), Duration(5s)) << "a broken connection backs off however long it lasted";
    // The second wait is 10 s and not 5 s, so the broken connection before it, although it lasted
    // 10 s, was counted as a failure and did not reset the count.
    EXPECT_EQ(connection(1s, drop), Duration(10s));
    EXPECT_TRUE(started->pending());
}

TEST_F(FeedConnectionTest, ADuplicateConnectionCloseEndsStartForGood) {
    auto started = spawn(client(feed_.url()).start());
    ASSERT_TRUE(opened(0));
    // A clean end after 1 s is too short to reconnect at once, which puts the client into its
    // retry loop before the duplicate close arrives.
    clock_.advance(1s);
    feed_.close_normally(0);
    ASSERT_TRUE(drive([&] { return backoff_wait().has_value(); }));
    EXPECT_EQ(*backoff_wait(), Duration(5s));
    clock_.advance(*backoff_wait());

    ASSERT_TRUE(opened(1));
    feed_.close_duplicate(1);
    ASSERT_TRUE(drive([&] { return started->finished(); }));
    ASSERT_FALSE(started->error);
    ASSERT_FALSE(*started->value);
    EXPECT_EQ(started->value->error(), "DUPLICATE_CONNECTION: please keep only one websocket connection");
    EXPECT_EQ(clock_.sleepers(), 0u) << "nothing waits to reconnect";
    EXPECT_EQ(feed_.connection_count(), 2u);
    EXPECT_FALSE(connected());
}

}  // namespace
}  // namespace vexarin::feed::test
