// The waits of the agent that race two sources with Asio's `a || b` or a
// parallel group (the buy worker's stop or next update, the feed queue's
// drain or its deadline, the time sync's parallel asks or their cap), on the
// multi-threaded runtime. Both sources fire together; the runtime holds
// every coroutine step (core/held_executor.hpp), so the test sees how many
// steps of the race became ready at once. Two would run on two threads at
// the same time, and the winner's cancellation of the loser would then reach
// a wait that its own thread is ending (memory corruption in Asio 1.81): each
// race runs on a strand of its own, which hands the runtime one step. The
// runtime's threads then run the rest, and the waiting code ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/time_sync.hpp"
#include "core/clock.hpp"
#include "core/held_executor.hpp"
#include "core/oneshot.hpp"
#include "feed/message_queue.hpp"
#include "support/trading_config_fake.hpp"
#include "trading/buy_worker.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using core::test::HeldRuntime;
using core::test::spawn_ending;

// One racing wait of the agent, brought to its race on a held runtime.
class Race {
public:
    virtual ~Race() = default;
    // Starts the code and runs it until it waits in its race.
    virtual void start(HeldRuntime& rt) = 0;
    // Fires both sources of the race, from the test's thread.
    virtual void fire_both(HeldRuntime& rt) = 0;
    // Read while the runtime's threads run.
    virtual bool ended() const = 0;
};

// The buy worker waits for its engine's stop or the next price update; the
// engine goes as an update is published.
class BuyWorkerRace final : public Race {
public:
    void start(HeldRuntime& rt) override {
        trading::BuyEngineServices services;
        services.trading_config = vexarin::testing::fresh_config([]() -> core::Task<core::Result<model::TradingConfiguration>> {
            co_return model::TradingConfiguration{};
        });
        services.scan = []() -> core::Task<core::Status> { co_return core::Status::success(); };
        services.now_millis = [] { return std::int64_t{1'700'000'000'000}; };
        services.clock = &clock_;
        services.executor = rt.executor();
        engine_.emplace(config_, bus_, std::move(services));
        auto started = spawn_ending(rt.executor(), engine_->start());
        rt.settle();
        ASSERT_TRUE(started->ended() && started->value && *started->value);
        worker_ = engine_->worker();
        ASSERT_TRUE(worker_.valid());
        ASSERT_FALSE(worker_.is_finished());
    }
    void fire_both(HeldRuntime&) override {
        trading::PriceUpdate update;
        update.mint = "RaceMint";
        bus_->publish(std::move(update));
        engine_.reset();  // drops the worker's stop sender
    }
    bool ended() const override { return worker_.is_finished(); }

private:
    core::VirtualClock clock_;
    std::shared_ptr<trading::PriceUpdateBus> bus_ = std::make_shared<trading::PriceUpdateBus>(4);
    trading::SharedConfig config_ = std::make_shared<core::Mutex<model::TradingConfiguration>>();
    std::optional<trading::GlobalBuyEngine> engine_;
    trading::TaskHandle worker_;
};

// Each message starts at once and leaves a rest that waits for its gate.
class GatedRests final : public feed::FeedMessageConsumer {
public:
    core::Result<std::optional<feed::FeedMessage>> read_message(std::string_view text) const override {
        model::RawTransaction trade;
        trade.mint = "RaceMint";
        trade.signature = std::string(text);
        return std::optional<feed::FeedMessage>(feed::FeedMessage{"RaceMint", std::move(trade)});
    }
    core::Task<void> consume(feed::FeedMessage) override { co_return; }
    core::Task<feed::StartedMessage> start(feed::FeedMessage) override {
        auto [tx, rx] = core::oneshot<void>();
        gates.push_back(std::move(tx));
        co_return feed::StartedMessage{rest(std::move(rx)), std::nullopt};
    }
    std::vector<core::OneshotSender<void>> gates;

private:
    static core::Task<void> rest(core::OneshotReceiver<void> gate) { (void)co_await gate.receive(); }
};

core::Task<void> hand_in(std::shared_ptr<feed::FeedMessageQueue> queue, std::string text) {
    co_await queue->handle_message(std::move(text));
}

// The feed queue's drain waits for its lane's last rest or its deadline; the
// rest ends as the deadline comes.
class FeedDrainRace final : public Race {
public:
    void start(HeldRuntime& rt) override {
        queue_ = feed::FeedMessageQueue::create(rt.executor(), consumer_, {.lanes = 1, .lane_capacity = 8, .lane_running = 8});
        asio::co_spawn(rt.executor(), hand_in(queue_, "1"), asio::detached);
        rt.settle();
        ASSERT_EQ(consumer_->gates.size(), 1u);
        drained_ = spawn_ending(rt.executor(), queue_->close_and_drain(clock_, kDrain));
        rt.settle();
        ASSERT_FALSE(drained_->ended()) << "the rest still runs";
    }
    void fire_both(HeldRuntime& rt) override {
        consumer_->gates.front().send();
        rt.poll();
        rt.run_held();  // the rest ends: its lane's idle wait is woken
        clock_.advance(kDrain);
    }
    bool ended() const override { return drained_->ended(); }

private:
    static constexpr auto kDrain = 5s;
    core::VirtualClock clock_;
    std::shared_ptr<GatedRests> consumer_ = std::make_shared<GatedRests>();
    std::shared_ptr<feed::FeedMessageQueue> queue_;
    std::shared_ptr<core::test::Ending<bool>> drained_;
};

// Every HTTP time server fails its first question and answers its second
// when its gate opens: the sequential asks fail, the parallel ones wait.
class GatedTimeQueries final : public TimeQueries {
public:
    core::Task<core::Result<NtpAnswer>> ntp(std::string) override { co_return core::Error{"no route"}; }
    core::Task<core::Result<std::int64_t>> http_time(std::string url) override {
        if (asked_.insert(url).second) co_return core::Error{"no answer"};
        auto [tx, rx] = core::oneshot<void>();
        gates.push_back(std::move(tx));
        (void)co_await rx.receive();
        co_return std::int64_t{1'700'000'000'000};
    }
    core::Task<core::Status> reach(std::string) override { co_return core::Status::success(); }
    std::vector<core::OneshotSender<void>> gates;

private:
    std::set<std::string> asked_;
};

class SilentOutput final : public TimeSyncOutput {
public:
    void line(std::string_view) override {}
    void error_line(std::string_view) override {}
};

// The time sync's parallel asks race their cap; the last ask is answered as
// the cap comes.
class TimeSyncRace final : public Race {
public:
    void start(HeldRuntime& rt) override {
        TimeSyncConfig config;
        config.http_urls = {"https://a.example/time", "https://b.example/time"};
        TimeSyncDeps deps;
        deps.clock = &clock_;
        deps.raw_clock = [] { return std::int64_t{1'700'000'000'000}; };
        deps.output = &output_;
        deps.state = &state_;
        sync_.emplace(config, queries_, std::move(deps));
        synced_ = spawn_ending(rt.executor(), sync_->sync_time());
        rt.settle();
        ASSERT_EQ(queries_->gates.size(), 2u) << "both parallel asks wait";
        queries_->gates[0].send();
        rt.settle();
        ASSERT_FALSE(synced_->ended());
    }
    void fire_both(HeldRuntime&) override {
        queries_->gates[1].send();
        clock_.advance(kParallelPhaseCap);
    }
    bool ended() const override { return synced_->ended(); }

private:
    core::VirtualClock clock_;
    std::shared_ptr<GatedTimeQueries> queries_ = std::make_shared<GatedTimeQueries>();
    std::atomic<std::int64_t> offset_{0};
    TimeSyncState state_{offset_};
    SilentOutput output_;
    std::optional<TimeSync> sync_;
    std::shared_ptr<core::test::Ending<core::Status>> synced_;
};

struct RaceCase {
    const char* name;
    std::function<std::unique_ptr<Race>()> make;
};

void PrintTo(const RaceCase& race, std::ostream* out) { *out << race.name; }

class RacingWaitsTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RacingWaitsTest, BothSourcesFiringTogetherHandTheRuntimeOneStepOfTheRace) {
    HeldRuntime rt;
    const std::unique_ptr<Race> race = GetParam().make();
    race->start(rt);
    if (HasFatalFailure()) return;

    race->fire_both(rt);
    rt.poll();
    const std::size_t ready = rt.held();
    EXPECT_EQ(ready, 1u) << "each source resumed its side of the race on its own: a runtime of several threads "
                            "runs the two sides together";

    // Two steps let go on several threads are the corruption itself, which
    // would end the test program now and then rather than report; one
    // thread runs them one after the other.
    rt.run_on_threads(ready == 1 ? 3 : 1);
    EXPECT_TRUE(HeldRuntime::wait_for([&] { return race->ended(); })) << "the waiting code never ended";
    rt.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RacingWaitsTest,
    ::testing::Values(RaceCase{"BuyWorkerStopOrUpdate", [] { return std::unique_ptr<Race>(new BuyWorkerRace); }},
                      RaceCase{"FeedDrainOrDeadline", [] { return std::unique_ptr<Race>(new FeedDrainRace); }},
                      RaceCase{"TimeSyncAsksOrCap", [] { return std::unique_ptr<Race>(new TimeSyncRace); }}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::app
