// Shared by the feed connection suites: a loopback feed, a recording message
// sink, a virtual clock for the ping period and the back-off, and an
// io_context that the test runs on its own thread until what it waits for
// has happened (network events arrive in real time; the client's waits pass
// only when the test moves the clock).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "feed/connection_manager.hpp"
#include "feed/connection_status.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/feed_client.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/message_sink.hpp"
#include "support/loopback_feed.hpp"

namespace vexarin::feed::test {

using namespace std::chrono_literals;

// Records each message it is handed. With a delay, each handling takes that
// long on the clock, so a test can see whether a second one starts before
// the first has finished.
class RecordingSink final : public FeedMessageSink {
public:
    explicit RecordingSink(core::Clock& clock, core::Clock::duration delay = {}) : clock_(clock), delay_(delay) {}

    core::Task<void> handle_message(std::string text) override {
        messages.push_back(std::move(text));
        ++in_flight;
        max_in_flight = std::max(max_in_flight, in_flight);
        if (delay_ > core::Clock::duration::zero()) co_await clock_.sleep_for(delay_);
        --in_flight;
        ++finished;
        if (fail_with) throw std::runtime_error(*fail_with);
    }

    std::vector<std::string> messages;
    int in_flight = 0;
    int max_in_flight = 0;
    int finished = 0;
    std::optional<std::string> fail_with;  // every handling throws this after recording

private:
    core::Clock& clock_;
    core::Clock::duration delay_;
};

inline MintSet mint_set(const SharedMintSet& set) {
    auto guard = set->try_lock();
    EXPECT_TRUE(guard) << "the set is held";
    return guard ? **guard : MintSet{};
}

inline void fill(const SharedMintSet& set, const MintSet& mints) {
    auto guard = set->try_lock();
    ASSERT_TRUE(guard);
    **guard = mints;
}

// The test's side of the runtime. Declare it after anything its tasks use:
// it is destroyed first, and with it every task still suspended.
class Runtime {
    // An io_context whose first half of destruction (every queued handler,
    // and with it every suspended task, destroyed; the services shut down
    // but kept) can be asked for on its own.
    class Context : public asio::io_context {
    public:
        using asio::io_context::shutdown;
    };

public:
    // Runs the io_context until `done` holds; false when it has not after
    // 20 s of real time (something the test waits for never happened).
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            io.run_one_for(5ms);
        }
        return true;
    }

    template <typename T>
    std::shared_ptr<core::test::Outcome<T>> spawn(core::Task<T> task) {
        return core::test::spawn(io, std::move(task));
    }

    // Destroys every task still suspended, as the runtime's end does first,
    // and keeps the context's services until the runtime goes. In between go
    // what the tasks used that is itself an object of the context (a feed
    // queue's channels, owned by a client the tasks run on): after the tasks
    // that use it, before the services it uses.
    void end_tasks() {
        work_.reset();
        io.shutdown();
    }

    Context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
};

class FeedConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        feed_.set_pump([this] { runtime_->io.run_one_for(5ms); });
    }
    void TearDown() override {
        runtime_.reset();  // ends the client's tasks before the client goes
    }

    FeedClientOptions options() {
        FeedClientOptions o;
        o.clock = &clock_;
        return o;
    }

    FeedClient& client(std::string url, std::shared_ptr<database_pool::DatabasePool> pool = nullptr) {
        clients_.push_back(std::make_unique<FeedClient>(std::move(url), std::move(pool), sink_, options()));
        return *clients_.back();
    }

    bool drive(const std::function<bool()>& done) { return runtime_->drive(done); }

    template <typename T>
    std::shared_ptr<core::test::Outcome<T>> spawn(core::Task<T> task) {
        return runtime_->spawn(std::move(task));
    }

    ConnectionManager manager() {
        auto guard = global_connection_manager().try_lock();
        EXPECT_TRUE(guard) << "the connection manager is held";
        return guard ? **guard : ConnectionManager{};
    }
    void set_manager(ConnectionManager value) {
        auto guard = global_connection_manager().try_lock();
        ASSERT_TRUE(guard);
        **guard = value;
    }
    bool connected() {
        auto guard = global_connection_manager().try_lock();
        return guard && (*guard)->is_connected;
    }

    // How long the one task asleep on the clock still has to wait, when
    // exactly one is asleep.
    std::optional<core::Clock::duration> only_wait() const {
        if (clock_.sleepers() != 1) return std::nullopt;
        return *clock_.next_deadline() - clock_.now();
    }

    // The wait of a client that is between connections (the ping task of an
    // open connection sleeps on the clock too).
    std::optional<core::Clock::duration> backoff_wait() {
        if (connected()) return std::nullopt;
        return only_wait();
    }

    // After connection `id` has subscribed and the client marked itself
    // connected.
    ::testing::AssertionResult opened(testing::LoopbackFeed::ConnectionId id) {
        if (!feed_.wait_for_connections(id + 1)) return ::testing::AssertionFailure() << "no connection " << id;
        auto subscribed = feed_.expect_subscribed(id);
        if (!subscribed) return subscribed;
        if (!drive([&] { return connected(); })) return ::testing::AssertionFailure() << "not marked connected";
        return ::testing::AssertionSuccess();
    }

    core::VirtualClock clock_;
    testing::LoopbackFeed feed_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>(clock_);
    std::vector<std::unique_ptr<FeedClient>> clients_;
    std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>();
};

}  // namespace vexarin::feed::test
