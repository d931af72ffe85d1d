// The sell engine's start and monitoring loop on a real pool over a temporary
// database, with a recording stand-in for the exit rules. The engine's tick
// runs on a virtual clock of its own and the wall time is a number the test
// moves, so nothing here sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "database_pool/seeded_pool.hpp"
#include "support/trading_config_fake.hpp"
#include "trading/sell_engine.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
using core::Status;
using model::TimeframeMode;

// A multiple of every candle width used here.
constexpr std::int64_t kCandleBase = 1'700'000'000'000;
constexpr const char* kMint = "MintA";

struct Call {
    std::uint64_t count;
    bool strategy;
    std::int64_t at_ms;
    SharedPriceUpdate update;  // null: the start's judgement
};

class SellEngineTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        config.global.timeframe_mode = TimeframeMode::timeframe;
        config.global.timeframe_seconds = 5;
    }

    SellEngineServicesPtr services() {
        auto s = std::make_shared<SellEngineServices>();
        s->runtime.pool = [this] { return pool_; };
        s->runtime.executor = io_.get_executor();
        s->runtime.clock = &engine_clock;
        s->runtime.now_millis = [this] { return now_ms; };
        s->trading_config = vexarin::testing::fresh_config(
            [this]() -> core::Task<core::Result<model::TradingConfiguration>> {
            if (config_error) co_return core::make_error(*config_error);
            co_return config;
        });
        return s;
    }

    // Records every call; holds it while a gate is set, fails it with
    // `check_error` when one is set.
    SellCheck recording_check() {
        return [this](IndividualSellEngine& engine, const runtime::AppHandlePtr&, std::uint64_t count,
                      core::Clock::time_point, double&, bool strategy, SharedPriceUpdate update) -> core::Task<Status> {
            EXPECT_EQ(engine.trade_id, trade_id);
            calls.push_back({count, strategy, now_ms, std::move(update)});
            if (gate) {
                auto held = std::move(gate);
                (void)co_await held->receive();
                ++finished_checks;
            }
            if (check_error) co_return Status::failure(*check_error, check_error_kind);
            co_return Status::success();
        };
    }

    core::Result<SpawnedSellEngine> start() {
        return run(spawn_for_trade(nullptr, trade_id, pool_, bus, nullptr, services(), recording_check()));
    }

    // Runs the engine through its start-up reads (it waits on the pool's
    // workers there) until it listens on the bus, then what is ready.
    void until_listening(const TaskHandle& handle) {
        while (bus->receiver_count() == 0 && !handle.is_finished()) {
            io_.restart();
            io_.run_one();
        }
        settle();
    }
    void settle() { core::VirtualClock::run_ready(io_); }

    void publish(const std::string& mint = kMint, std::optional<double> price = std::nullopt) {
        PriceUpdate update;
        update.mint = mint;
        if (price) {
            update.token.emplace();
            update.token->mint = mint;
            update.token->current_price = *price;
        }
        bus->publish(std::move(update));
        settle();
    }
    // Moves both clocks: the engine's tick and the wall time.
    void advance(std::chrono::milliseconds d) {
        engine_clock.run_for(io_, d);
        now_ms += d.count();
    }

    std::vector<bool> strategy_flags() const {
        std::vector<bool> flags;
        for (const auto& c : calls) flags.push_back(c.strategy);
        return flags;
    }

    std::string trade_id = "trade_1";
    core::VirtualClock engine_clock;
    std::int64_t now_ms = kCandleBase;
    std::shared_ptr<PriceUpdateBus> bus = std::make_shared<PriceUpdateBus>(4);
    model::TradingConfiguration config;
    std::optional<std::string> config_error;
    std::optional<std::string> check_error;
    core::ErrorKind check_error_kind = core::ErrorKind::unspecified;
    std::unique_ptr<core::OneshotReceiver<void>> gate;
    int finished_checks = 0;
    std::vector<Call> calls;
};

TEST_F(SellEngineTest, StartRefusesAClosedOrMissingTradeAndSpawnsNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> stored_status;
        std::string error;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"closed", "closed", "Cannot start engine for closed trade",
         "[SELL-ENGINE] 🛑 Refusing to start engine for already closed trade "},
        {"missing", std::nullopt, "Trade not found", "[SELL-ENGINE] 🛑 Trade {} not found - cannot start engine"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trade_id = "trade_" + std::to_string(++n);
        if (c.stored_status)
            database_pool::test::put_trade(side(), trade_id, {{"status", *c.stored_status}});
        core::LogCapture log;
        auto started = start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        settle();
        EXPECT_EQ(bus->receiver_count(), 0u);
        std::string expected = c.logged;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, trade_id);
        else expected += trade_id;
        EXPECT_TRUE(log.contains(expected)) << expected;
    }
}

TEST_F(SellEngineTest, OpenAndPartialTradesGetAnEngineThatListens) {
    for (const std::string status : {"open", "partial"}) {
        SCOPED_TRACE(status);
        trade_id = "trade_" + status;
        database_pool::test::put_trade(side(), trade_id, {{"status", status}, {"mint", std::string(kMint)}});
        core::LogCapture log;
        auto started = start();
        ASSERT_TRUE(started) << started.error();
        until_listening(started->handle);
        EXPECT_FALSE(started->handle.is_finished());
        EXPECT_EQ(bus->receiver_count(), 1u);
        EXPECT_TRUE(log.contains("[SELL-ENGINE] Starting sell engine for trade " + trade_id));
        ASSERT_TRUE(started->stop.send());
        settle();
        EXPECT_TRUE(started->handle.is_finished());
        EXPECT_TRUE(run(started->handle.join()));
        EXPECT_EQ(bus->receiver_count(), 0u);
    }
}

TEST_F(SellEngineTest, TicksOnlyCountAndTheFirstUpdateCarriesEveryTickSeen) {
    database_pool::test::put_trade(side(), trade_id);
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    ASSERT_EQ(calls.size(), 1u) << "the start's judgement";
    advance(5s);
    EXPECT_EQ(calls.size(), 1u) << "ticks alone never run the rules";
    publish("MintB");
    EXPECT_EQ(calls.size(), 1u) << "another token's update is dropped unseen";
    publish();
    // The start's judgement, the first tick (due at once), one tick per
    // second: seven, then the update.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].count, 8u);
    EXPECT_FALSE(calls[1].strategy);
    advance(2s);
    publish();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].count, 11u);
}

TEST_F(SellEngineTest, TicksMissedDuringACheckAreSkippedButOne) {
    database_pool::test::put_trade(side(), trade_id);
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    auto [release, held] = core::oneshot<void>();
    gate = std::make_unique<core::OneshotReceiver<void>>(std::move(held));
    publish();
    advance(5s);  // five ticks fall due while the check runs
    release.send();
    settle();
    publish();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].count, 3u);  // the start's judgement, the first tick, the update
    EXPECT_EQ(calls[2].count, 5u);  // one late tick, the update
}

TEST_F(SellEngineTest, InTimeframeModeTheStrategyRunsOncePerCandleFromTheSecondFullCandle) {
    // Opened 2.3 s into a 5 s candle: the strategy may first judge the trade
    // in the candle that starts 10 s after that candle's start.
    database_pool::test::put_trade(side(), trade_id, {{"open_date", kCandleBase + 2'300}});
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    advance(3s);
    std::vector<std::int64_t> strategy_at;
    int risk_checks = 0;
    for (int i = 0; i < 19; ++i) {  // one update a second from 3 s to 21 s
        const std::size_t before = calls.size();
        publish();
        for (std::size_t k = before; k < calls.size(); ++k) {
            if (calls[k].strategy) strategy_at.push_back(calls[k].at_ms - kCandleBase);
            else ++risk_checks;
        }
        advance(1s);
    }
    EXPECT_EQ(risk_checks, 19);
    EXPECT_EQ(strategy_at, (std::vector<std::int64_t>{10'000, 15'000, 20'000}));

    // Two updates in one candle run it once.
    const std::size_t before = calls.size();
    advance(3s);  // 25 s: a new candle
    publish();
    publish();
    const std::vector<bool> flags = strategy_flags();
    EXPECT_EQ(std::vector<bool>(flags.begin() + static_cast<std::ptrdiff_t>(before), flags.end()),
              (std::vector<bool>{false, true, false}));
}

TEST_F(SellEngineTest, InLiveModeEveryUpdateRunsBothChecksAndFailuresAreLoggedNotFatal) {
    config.global.timeframe_mode = TimeframeMode::live;
    check_error = "Database busy";
    database_pool::test::put_trade(side(), trade_id, {{"open_date", now_ms}});
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    core::LogCapture log;
    publish();
    publish();
    // The start's judgement, then each update.
    EXPECT_EQ(strategy_flags(), (std::vector<bool>{false, true, false, true, false, true}));
    EXPECT_TRUE(log.contains("[SELL-ENGINE] Risk management check failed for trade_1: Database busy"));
    EXPECT_TRUE(log.contains("[SELL-ENGINE] Strategy check failed for trade_1: Database busy"));
    EXPECT_FALSE(started->handle.is_finished());
}

// The exit rules answer a closed trade with the kind already_closed (after
// the engine's own sale, every later update did): the engine ends there,
// without a line above debug and without running the strategy exit.
TEST_F(SellEngineTest, ACheckThatFindsItsTradeClosedEndsTheEngineQuietly) {
    config.global.timeframe_mode = TimeframeMode::live;
    database_pool::test::put_trade(side(), trade_id, {{"open_date", now_ms}});
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    ASSERT_FALSE(started->handle.is_finished());

    check_error = "Trade already closed";
    check_error_kind = core::ErrorKind::already_closed;
    core::LogCapture log;
    publish();
    EXPECT_EQ(strategy_flags(), (std::vector<bool>{false, true, false})) << "the start's two checks, then the risk rules";
    EXPECT_TRUE(started->handle.is_finished());
    EXPECT_EQ(bus->receiver_count(), 0u);
    for (const auto& r : log.records()) {
        EXPECT_GE(static_cast<int>(r.level), static_cast<int>(core::LogLevel::Debug)) << r.message;
    }
}

TEST_F(SellEngineTest, WithoutAConfigurationOnlyTheRiskRulesRun) {
    config.global.timeframe_mode = TimeframeMode::live;
    config_error = "cache unavailable";
    database_pool::test::put_trade(side(), trade_id);
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    core::LogCapture log;
    publish();
    EXPECT_EQ(strategy_flags(), (std::vector<bool>{false, false}));  // the start's judgement, the update
    EXPECT_TRUE(log.contains("[SELL-ENGINE] Failed to get config"));
}

TEST_F(SellEngineTest, ADroppedStopSenderEndsTheEngineOnlyAfterTheCheckInProgress) {
    database_pool::test::put_trade(side(), trade_id);
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    auto [release, held] = core::oneshot<void>();
    gate = std::make_unique<core::OneshotReceiver<void>>(std::move(held));
    publish();
    ASSERT_EQ(calls.size(), 2u);  // the start's judgement, the update held

    core::LogCapture log;
    { auto dropped = std::move(started->stop); }  // as a second registration under the id does
    advance(3s);
    EXPECT_FALSE(started->handle.is_finished()) << "the check in progress runs to its end first";
    release.send();
    settle();
    EXPECT_EQ(finished_checks, 1);
    EXPECT_TRUE(started->handle.is_finished());
    EXPECT_TRUE(log.records().empty()) << "a stop ends the engine without a line";
    EXPECT_EQ(bus->receiver_count(), 0u);
}

TEST_F(SellEngineTest, ALaggingEngineLogsTheLossOnceAndGoesOnWithTheOldestUpdateKept) {
    database_pool::test::put_trade(side(), trade_id);
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    auto [release, held] = core::oneshot<void>();
    gate = std::make_unique<core::OneshotReceiver<void>>(std::move(held));
    publish();  // the engine is held in this update's check
    // Six more while it is busy; the bus keeps four, so the first two are lost.
    for (const char* mint : {kMint, "MintB", kMint, "MintB", kMint, kMint}) publish(mint);
    core::LogCapture log;
    release.send();
    settle();
    EXPECT_TRUE(log.contains("[SELL-ENGINE] Lagged behind by 2 price updates for trade trade_1"));
    // The start's judgement, the held update, then the kept four, which hold
    // three of the trade's token.
    EXPECT_EQ(calls.size(), 2u + 3u);
    EXPECT_FALSE(started->handle.is_finished());
}

// Once it listens, the engine judges the cache's record at once (what came
// before its subscription is there), then each update on the token that update
// announces: the check gets the very update it was woken by.
TEST_F(SellEngineTest, TheStartIsJudgedAtOnceAndEachUpdateOnWhatItAnnounces) {
    config.global.timeframe_mode = TimeframeMode::live;
    database_pool::test::put_trade(side(), trade_id, {{"open_date", now_ms}});
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    ASSERT_EQ(calls.size(), 2u) << "the risk rules and, in live mode, the strategy, before any update";
    EXPECT_EQ(calls[0].update, nullptr);
    EXPECT_EQ(calls[1].update, nullptr);

    publish(kMint, 0.35);
    publish("MintB", 9.0);
    publish(kMint, 0.7);
    std::vector<double> judged;
    for (std::size_t i = 2; i < calls.size(); ++i) {
        ASSERT_TRUE(calls[i].update && calls[i].update->token);
        judged.push_back(calls[i].update->token->current_price);
    }
    EXPECT_EQ(judged, (std::vector<double>{0.35, 0.35, 0.7, 0.7}));
}

TEST_F(SellEngineTest, TheEngineEndsWhenTheBusCloses) {
    database_pool::test::put_trade(side(), trade_id);
    auto started = start();
    ASSERT_TRUE(started);
    until_listening(started->handle);
    core::LogCapture log;
    bus->close();
    settle();
    EXPECT_TRUE(started->handle.is_finished());
    EXPECT_TRUE(run(started->handle.join()));
    EXPECT_TRUE(log.contains("[SELL-ENGINE] Price update channel closed for trade trade_1"));
}

TEST_F(SellEngineTest, ATradeFoundNowhereEndsTheLoopWithSuccess) {
    auto [engine, stop] = new_sell_engine("trade_gone", pool_, bus, nullptr, 0, services());
    core::LogCapture log;
    EXPECT_TRUE(run(run_monitoring_loop(std::move(engine), nullptr, recording_check())));
    EXPECT_TRUE(log.contains("[SELL-ENGINE] Trade trade_gone not found in cache or database. Stopping engine."));
    EXPECT_EQ(bus->receiver_count(), 0u);
}

TEST(SellEngineCandleGate, RunsOncePerCandleAfterTheOpeningCandleAndTheNext) {
    struct Case {
        const char* name;
        TimeframeMode mode;
        std::uint64_t seconds;
        std::int64_t opened_at;
        std::vector<std::int64_t> updates;
        std::vector<bool> due;
    };
    const std::int64_t b = kCandleBase;
    const std::vector<Case> cases = {
        {"live: every update", TimeframeMode::live, 5, b, {b, b, b + 1}, {true, true, true}},
        {"opened mid-candle", TimeframeMode::timeframe, 5, b + 2'300,
         {b + 4'000, b + 9'999, b + 10'000, b + 12'000, b + 15'000}, {false, false, true, false, true}},
        {"opened on a candle's start", TimeframeMode::timeframe, 5, b, {b + 5'000, b + 9'999, b + 10'000},
         {false, false, true}},
        // A stored 0 counts as one second.
        {"zero seconds", TimeframeMode::timeframe, 0, b + 500, {b + 1'500, b + 2'000, b + 2'999, b + 3'000},
         {false, true, false, true}},
        {"a clock that went back", TimeframeMode::timeframe, 1, b, {b + 5'000, b + 3'000}, {true, false}},
        {"a candle wider than any clock", TimeframeMode::timeframe, UINT64_MAX, b, {b, INT64_MAX}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t last = 0;
        std::vector<bool> due;
        for (auto at : c.updates) due.push_back(strategy_check_due(c.mode, c.seconds, c.opened_at, at, last));
        EXPECT_EQ(due, c.due);
    }
}

}  // namespace
}  // namespace vexarin::trading::test
