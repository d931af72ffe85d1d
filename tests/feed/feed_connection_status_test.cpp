// What the pages hear of the feed connection: the states the client and the
// supervisor publish as a connection opens, ends, waits to reconnect and
// stops for good, with the time left until the next attempt.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/process_state.hpp"
#include "feed/connection_status.hpp"
#include "feed/feed_connection_fixture.hpp"
#include "feed/feed_supervisor.hpp"

namespace vexarin::feed::test {
namespace {

using testing::LoopbackFeed;

// "state" or "state/retry_in_ms" for each published change.
class StatusLog {
public:
    // The listener captures this log and turns each published status into one entry, such as
    // "reconnecting/5000"; a state without a next attempt gives its name alone.
    StatusLog() {
        set_feed_status_listener([this](const FeedConnectionStatus& status) {
            std::string entry(feed_link_state_name(status.state));
            if (auto left = status.retry_in_ms()) entry += "/" + std::to_string(*left);
            entries.push_back(std::move(entry));
        });
    }
    // The listener points into this object and would outlive it. The client's tasks run until
    // TearDown, after a test's local log is gone, so a later publish would write to freed memory.
    ~StatusLog() { set_feed_status_listener({}); }
    std::vector<std::string> entries;
};

TEST_F(FeedConnectionTest, ARefusedFeedIsReportedAsReconnectingWithTheTimeLeft) {
    StatusLog log;
    EXPECT_EQ(current_feed_status().state, FeedLinkState::starting);
    auto started = spawn(client(LoopbackFeed::refused_url()).start());
    ASSERT_TRUE(drive([&] { return backoff_wait().has_value(); }));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"connecting", "reconnecting/5000"}));

    clock_.advance(2s);
    // No new status has been published since the wait began: the 3000 is worked out on reading, as
    // 5000 less the 2 s passed. The log accordingly goes from two entries straight to four.
    EXPECT_EQ(current_feed_status().retry_in_ms(), 3000) << "the time left counts down";
    clock_.advance(3s);
    ASSERT_TRUE(drive([&] { return log.entries.size() == 4; }));
    EXPECT_EQ(log.entries[2], "connecting");
    EXPECT_EQ(log.entries[3], "reconnecting/10000");
    EXPECT_TRUE(started->pending());
}

TEST_F(FeedConnectionTest, AnOpenConnectionIsReportedAndItsEndStartsTheWait) {
    StatusLog log;
    auto started = spawn(client(feed_.url()).start());
    ASSERT_TRUE(opened(0));
    EXPECT_EQ(current_feed_status().state, FeedLinkState::connected);
    EXPECT_EQ(current_feed_status().retry_in_ms(), std::nullopt);
    clock_.advance(1s);
    feed_.drop(0);
    ASSERT_TRUE(drive([&] { return backoff_wait().has_value(); }));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"connecting", "connected", "reconnecting/5000"}));
    clock_.advance(5s);
    ASSERT_TRUE(opened(1));
    EXPECT_EQ(log.entries.back(), "connected");
    EXPECT_TRUE(started->pending());
}

TEST_F(FeedConnectionTest, TheSupervisorReportsItsOwnWaitAndItsStop) {
    StatusLog log;
    // Built here and not by client(), which keeps its clients in unique_ptr, while the
    // supervisor's helper is given a shared_ptr.
    auto owned = std::make_shared<FeedClient>(feed_.url(), nullptr, sink_, options());
    auto supervisor = spawn(run_feed_supervisor(supervised(owned), clock_));
    ASSERT_TRUE(opened(0));
    feed_.close_duplicate(0);
    ASSERT_TRUE(drive([&] { return supervisor->finished(); }));
    // The whole list is compared, so a "reconnecting" between the duplicate close and the stop
    // would fail it.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"connecting", "connected", "stopped"}));
    EXPECT_EQ(current_feed_status().state, FeedLinkState::stopped);
}

// These two stand in for a client: no connection is ever active and each start fails at once, so
// the waits seen are the supervisor's own and no network is involved.
core::Task<bool> never_active() { co_return false; }
core::Task<core::Status> refused_start() { co_return core::Status::failure("Failed to connect to WebSocket: refused"); }

TEST(FeedStatusSupervisorTest, FailedStartsAreReportedAsWaitsUntilTheSupervisorGivesUp) {
    StatusLog log;
    core::VirtualClock clock;
    asio::io_context io;
    auto supervisor = core::test::spawn(io, run_feed_supervisor({never_active, refused_start}, clock));
    for (int failure = 1; failure <= 10; ++failure) {
        core::VirtualClock::run_ready(io);
        // The wait grows by 5 s per failure: 5000 after the first, 50000 after the tenth. The cap
        // of 60 s is not reached in ten failures.
        ASSERT_EQ(log.entries.back(), "reconnecting/" + std::to_string(std::min(60, 5 * failure) * 1000));
        clock.advance(*clock.next_deadline() - clock.now());
    }
    // The tenth wait has passed; running what is ready now ends the supervisor instead of starting
    // another wait.
    core::VirtualClock::run_ready(io);
    EXPECT_TRUE(supervisor->finished());
    EXPECT_EQ(log.entries.back(), "stopped");
}

TEST(FeedStatusBoardTest, AThrowingListenerChangesNothingForTheNextReader) {
    set_feed_status_listener([](const FeedConnectionStatus&) { throw std::runtime_error("no page"); });
    // The listener's exception must not leave this call, or the test would fail here; the status
    // has to be stored all the same.
    publish_feed_status({FeedLinkState::connected});
    EXPECT_EQ(current_feed_status().state, FeedLinkState::connected);
    // A new process starts from "starting", whatever the last one saw.
    core::ProcessStateScope next_process;
    EXPECT_EQ(current_feed_status().state, FeedLinkState::starting);
}

}  // namespace
}  // namespace vexarin::feed::test
