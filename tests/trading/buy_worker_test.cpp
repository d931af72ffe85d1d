/*
 * Checks when price updates on a bus make the buy worker run a scan, and how the worker starts,
 * replaces itself and ends. The cadence rule is tried alone on a table of timestamps; the other
 * tests drive a GlobalBuyEngine through a fixture whose services are lambdas that count calls and
 * return values set by the test. Those values must be set before engine.start() or publish()
 * reaches them. Time is virtual, so a scan or a timeout happens when a test settles the runtime or
 * moves its clock, and results can be checked straight afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/trading_config_fake.hpp"
#include "trading/buy_worker.hpp"
#include "trading/trading_fixture.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
using core::Result;
using core::Status;
using model::TimeframeMode;

TEST(ScanCadence, ScansOncePerCandleInTimeframeModeAndEveryUpdateLive) {
    // updates and scans run in parallel: scans[i] is the answer expected for the timestamp
    // updates[i].
    struct Case {
        const char* name;
        TimeframeMode mode;
        std::uint64_t seconds;
        std::vector<std::int64_t> updates;
        std::vector<bool> scans;
    };
    // Candle boundaries count, not the time since the last scan. With five-second candles the
    // third update comes 4,999 ms after the first, yet 1'700'000'005'000 opens a new candle and
    // scans, while 1'700'000'003'000 still lies in the first candle and does not.
    const std::vector<Case> cases = {
        {"five-second candles", TimeframeMode::timeframe, 5,
         {1'700'000'000'001, 1'700'000'003'000, 1'700'000'005'000}, {true, false, true}},
        {"live: three updates in one millisecond", TimeframeMode::live, 5, {kNow, kNow, kNow}, {true, true, true}},
        // A stored 0 counts as one second: no division by zero, one scan per second.
        {"zero seconds", TimeframeMode::timeframe, 0, {kNow + 1, kNow + 999, kNow + 1000, kNow + 1500},
         {true, false, true, false}},
        {"a clock that went back", TimeframeMode::timeframe, 1, {kNow + 5000, kNow}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cadence for each case, because the object carries what it last scanned from one
        // call to the next.
        ScanCadence cadence;
        std::vector<bool> scans;
        for (auto at : c.updates) scans.push_back(cadence.should_scan(c.mode, c.seconds, at));
        EXPECT_EQ(scans, c.scans);
    }
}

// Engines are locals of the test bodies, so they are destroyed before the fixture members that
// their service lambdas reach through this.
class BuyWorkerTest : public ::testing::Test {
protected:
    BuyEngineServices services() {
        BuyEngineServices s;
        // The lambda reads reload_error and fresh when the engine reloads, not when services() is
        // called, so a test may still change them after building the services.
        s.trading_config = vexarin::testing::fresh_config([this]() -> core::Task<Result<model::TradingConfiguration>> {
            ++reloads;
            if (reload_error) co_return core::make_error(*reload_error);
            co_return fresh;
        });
        s.scan = [this]() -> core::Task<Status> {
            ++scans;
            co_return scan_outcome;
        };
        // Two clocks are in play: now supplies the timestamps that decide the candle, and rt.clock
        // drives the lock timeouts. Moving one leaves the other where it was.
        s.now_millis = [this] { return now; };
        s.clock = &rt.clock;
        s.executor = rt.io.get_executor();
        return s;
    }

    void publish(const std::string& mint = "MintAAAA") {
        bus->publish(price_update_from_token(token(mint, 50.0), now));
        // Settling lets the worker take the update before publish() returns, so callers can check
        // scans on the next line.
        rt.settle();
    }

    VirtualRuntime rt;
    // The capacity of four matters to the lag test, which overfills it by two.
    std::shared_ptr<PriceUpdateBus> bus = std::make_shared<PriceUpdateBus>(4);
    // Starts as a default configuration, separate from fresh; start() has to carry the values
    // across.
    SharedConfig config = std::make_shared<core::Mutex<model::TradingConfiguration>>();
    model::TradingConfiguration fresh;
    std::optional<std::string> reload_error;
    Status scan_outcome = Status::success();
    int scans = 0;
    int reloads = 0;
    std::int64_t now = kNow;
};

TEST_F(BuyWorkerTest, AnUpdateOnTheBusStartsAScanAtTheCandlesCadence) {
    fresh.global.timeframe_mode = TimeframeMode::timeframe;
    fresh.global.timeframe_seconds = 5;
    GlobalBuyEngine engine(config, bus, services());
    ASSERT_TRUE(rt.run(engine.start()));
    EXPECT_EQ(bus->receiver_count(), 1u);
    publish();
    EXPECT_EQ(scans, 1);
    now += 1000;
    publish();
    EXPECT_EQ(scans, 1);
    // Now 5,000 ms after the first update, one full candle length, so the candle must have
    // changed.
    now += 4000;
    publish();
    EXPECT_EQ(scans, 2);
}

TEST_F(BuyWorkerTest, StartTakesTheFreshConfigurationIntoTheSharedCopy) {
    fresh.active_strategy = "score";
    fresh.global.buy_amount_sol = 0.25;
    GlobalBuyEngine engine(config, bus, services());
    ASSERT_TRUE(rt.run(engine.start()));
    // try_lock() succeeding also shows that start() no longer holds the configuration lock.
    auto guard = config->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, fresh);
}

TEST_F(BuyWorkerTest, ASecondStartReplacesTheWorkerSoOnlyOneListens) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    GlobalBuyEngine engine(config, bus, services());
    ASSERT_TRUE(rt.run(engine.start()));
    // The handle is taken before the second start, after which engine.worker() refers to the
    // replacement.
    TaskHandle first = engine.worker();
    ASSERT_TRUE(rt.run(engine.start()));
    rt.settle();
    EXPECT_TRUE(first.is_finished());
    EXPECT_FALSE(engine.worker().is_finished());
    EXPECT_EQ(bus->receiver_count(), 1u);
    publish();
    // In live mode two listeners would each scan for the same update, giving 2 here.
    EXPECT_EQ(scans, 1);
}

TEST_F(BuyWorkerTest, TheWorkerEndsWithItsEngine) {
    // Declared outside the block so that the handle outlives the engine and can still be asked
    // whether the worker finished.
    TaskHandle worker;
    {
        GlobalBuyEngine engine(config, bus, services());
        ASSERT_TRUE(rt.run(engine.start()));
        worker = engine.worker();
    }
    rt.settle();
    EXPECT_TRUE(worker.is_finished());
    EXPECT_EQ(bus->receiver_count(), 0u);
}

TEST_F(BuyWorkerTest, AStoredTokenListThatCannotBeReadAnnouncesNothingAndTheStartGoesOn) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    BuyEngineServices s = services();
    s.stored_mints = []() -> core::Task<Result<std::vector<std::string>>> {
        co_return core::make_error("List metadata mints failed: disk I/O error");
    };
    int announced = 0;
    s.subscribe_to_token = [&](const std::string&) -> Result<std::string> {
        ++announced;
        return std::string("V2: Subscribed to token");
    };
    GlobalBuyEngine engine(config, bus, std::move(s));
    // Capture begins before start() because the failure is logged while starting.
    core::LogCapture log;
    ASSERT_TRUE(rt.run(engine.start()));
    EXPECT_TRUE(log.contains("Failed to get metadata tokens: List metadata mints failed: disk I/O error"));
    EXPECT_EQ(announced, 0);
    publish();
    EXPECT_EQ(scans, 1) << "the worker runs all the same";
}

TEST_F(BuyWorkerTest, AFailedReloadSpawnsNoWorker) {
    reload_error = "Database pool not available";
    GlobalBuyEngine engine(config, bus, services());
    auto started = rt.run(engine.start());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Database pool not available");
    // The reload comes before the spawn, so a failed one leaves the handle empty and the bus
    // without a receiver.
    EXPECT_FALSE(engine.worker().valid());
    EXPECT_EQ(bus->receiver_count(), 0u);
}

TEST_F(BuyWorkerTest, AReloadWaitsOneSecondForABusyConfiguration) {
    GlobalBuyEngine engine(config, bus, services());
    auto held = config->try_lock();
    ASSERT_TRUE(held);
    core::LogCapture log;
    // Spawned rather than run to completion: start() stays suspended on the held lock until the
    // test moves the clock.
    auto outcome = rt.spawn(engine.start());
    // Pins the limit from both sides: still pending at 999 ms, finished at 1,000 ms.
    rt.clock.run_for(rt.io, 999ms);
    EXPECT_TRUE(outcome->pending());
    rt.clock.run_for(rt.io, 1ms);
    ASSERT_TRUE(outcome->finished());
    ASSERT_FALSE(*outcome->value);
    EXPECT_EQ(outcome->value->error(), "Configuration reload failed - lock timeout");
    EXPECT_TRUE(log.contains("[CONFIG] Global Buy Engine configuration reload lock timeout"));
    EXPECT_FALSE(engine.worker().valid());
}

TEST_F(BuyWorkerTest, ABusyConfigurationDropsTheUpdateAfterFiftyMilliseconds) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    GlobalBuyEngine engine(config, bus, services());
    ASSERT_TRUE(rt.run(engine.start()));
    core::LogCapture log;
    {
        // Taken after start(), which needs the same lock for its reload.
        auto held = config->try_lock();
        ASSERT_TRUE(held);
        publish();
        rt.clock.run_for(rt.io, 50ms);
    }
    EXPECT_TRUE(log.contains("Config lock timeout in buy worker"));
    EXPECT_EQ(scans, 0);
    // The dropped update is not kept for later: scans is still 0 once the lock is free, and it
    // takes this new update to reach 1.
    publish();
    EXPECT_EQ(scans, 1);
}

TEST_F(BuyWorkerTest, ALaggingWorkerSaysHowManyUpdatesItSkippedAndGoesOn) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    GlobalBuyEngine engine(config, bus, services());
    ASSERT_TRUE(rt.run(engine.start()));
    core::LogCapture log;
    // Six updates into a ring of four while the worker does not run.
    for (int i = 0; i < 6; ++i) bus->publish(price_update_from_token(token("MintAAAA", 50.0), now));
    // The loop publishes on the bus directly because publish() would let the worker run after each
    // update and no lag would build up.
    rt.settle();
    EXPECT_TRUE(log.contains("[BUY-WORKER] Skipped 2 price updates due to lag"));
    // The first update kept scans; the three behind it waited during that
    // scan and take one more.
    EXPECT_EQ(scans, 2);
}

TEST_F(BuyWorkerTest, UpdatesDuringAScanLeadToOneMoreScanThatReadsTheNewestCache) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    // The cache as each scan reads it, and a gate that holds the first scan.
    int cache_version = 0;
    std::vector<int> read_versions;
    auto [release, held] = core::oneshot<void>();
    std::optional<core::OneshotReceiver<void>> gate(std::move(held));
    BuyEngineServices s = services();
    // The lambda captures locals by reference, so they are declared before the engine and outlive
    // it.
    s.scan = [&]() -> core::Task<Status> {
        ++scans;
        // Recorded before the wait, so a held scan keeps the version it saw on entry.
        read_versions.push_back(cache_version);
        if (gate) {
            // Emptying the gate before suspending makes later scans pass straight through, while
            // the local keeps the receiver alive during the wait.
            auto wait = std::exchange(gate, std::nullopt);
            (void)co_await wait->receive();
        }
        co_return Status::success();
    };
    GlobalBuyEngine engine(config, bus, s);
    ASSERT_TRUE(rt.run(engine.start()));

    ++cache_version;
    publish();
    ASSERT_EQ(scans, 1);  // held
    for (int i = 0; i < 3; ++i) {
        ++cache_version;  // each update follows a write of the cache
        publish();
    }
    EXPECT_EQ(scans, 1);
    ASSERT_TRUE(release.send());
    rt.settle();
    // One scan for the three updates, and it read the cache they left.
    EXPECT_EQ(scans, 2);
    // The first scan entered at version 1; the three updates raised it to 4 while that scan was
    // held, and the single follow-up read 4, with no scans for 2 or 3.
    EXPECT_EQ(read_versions, (std::vector<int>{1, 4}));
    // The worker waits again: the next update scans as before.
    ++cache_version;
    publish();
    EXPECT_EQ(read_versions, (std::vector<int>{1, 4, 5}));
}

TEST_F(BuyWorkerTest, AStopDuringAHeldScanEndsTheWorkerWithoutAnotherScan) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    auto [release, held] = core::oneshot<void>();
    std::optional<core::OneshotReceiver<void>> gate(std::move(held));
    BuyEngineServices s = services();
    s.scan = [&]() -> core::Task<Status> {
        ++scans;
        if (gate) {
            auto wait = std::exchange(gate, std::nullopt);
            (void)co_await wait->receive();
        }
        co_return Status::success();
    };
    TaskHandle worker;
    {
        GlobalBuyEngine engine(config, bus, s);
        ASSERT_TRUE(rt.run(engine.start()));
        worker = engine.worker();
        publish();
        publish();  // waits behind the held scan
        ASSERT_EQ(scans, 1);
    }  // the engine's end drops the stop sender
    // By now both a stop and a waiting update are pending. The held scan is allowed to finish, and
    // then the stop wins, so scans stays at 1.
    ASSERT_TRUE(release.send());
    rt.settle();
    EXPECT_TRUE(worker.is_finished());
    EXPECT_EQ(scans, 1);
}

TEST_F(BuyWorkerTest, AFailedScanIsLoggedAndTheWorkerWaitsForTheNextUpdate) {
    fresh.global.timeframe_mode = TimeframeMode::live;
    // The outcome stays set, so both scans fail; the second one shows that the first failure did
    // not end the loop.
    scan_outcome = Status::failure("cache unavailable");
    GlobalBuyEngine engine(config, bus, services());
    ASSERT_TRUE(rt.run(engine.start()));
    core::LogCapture log;
    publish();
    publish();
    EXPECT_EQ(scans, 2);
    EXPECT_TRUE(log.contains("[BUY-WORKER] Failed to process tokens by priority: cache unavailable"));
    EXPECT_FALSE(engine.worker().is_finished());
}

}  // namespace
}  // namespace vexarin::trading::test
