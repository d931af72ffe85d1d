// The cache-trading bridge: the ten-minute age limit at its exact boundary,
// both maps swept together, the log line, the sweep's 300 s cadence on a
// virtual clock, and the one-time start-up.

#include "cache/trading_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "core/async_test_util.hpp"
#include "core/log.hpp"

namespace vexarin::cache::test {
namespace {

using namespace std::chrono_literals;

// Stamps in the cases are written as kNow minus an age, and the fixture's wall time equals kNow
// until a test advances the virtual clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

model::LiveTokenData token(const std::string& mint) { return token_with_score(mint, 1.0); }

// Nothing here runs by itself: coroutines move only when a test drains io_ with run_ready or
// advances clock_ with run_for, so each sweep happens at a moment the test chooses.
class TradingBridgeTest : public ::testing::Test {
protected:
    // Wall time is kNow plus whatever the virtual clock has advanced since its default start, so
    // run_for(io_, 300s) also makes each stored entry 300,000 ms older.
    std::int64_t wall_ms() const {
        return kNow + std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() -
                                                                           core::VirtualClock::kDefaultStart)
                          .count();
    }

    // Spawns the task and drains the ready handlers without advancing time, so it suits only tasks
    // that finish without waiting on the clock. An exception from the task is rethrown here before
    // the value is read.
    template <typename T>
    T run(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(outcome->finished());
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    void put(CacheTradingBridge& bridge, const std::string& mint, std::int64_t updated_at) {
        run(bridge.update_token_at(mint, token(mint), updated_at));
    }

    // Asks both maps and records a failure if they disagree, so each use also checks that a token
    // and its stamp come and go together.
    bool held(CacheTradingBridge& bridge, const std::string& mint) {
        const bool in_tokens = run(bridge.get_token(mint)).has_value();
        const bool in_times = run(bridge.last_update(mint)).has_value();
        EXPECT_EQ(in_tokens, in_times) << mint << " is in one map only";
        return in_tokens && in_times;
    }

    // Keeps only records with the bridge's own log target, so lines logged elsewhere cannot upset
    // the exact comparisons.
    static std::vector<std::string> bridge_lines(const core::LogCapture& log) {
        std::vector<std::string> lines;
        for (const auto& r : log.records()) {
            if (r.target == "vexarin::cache::trading_bridge") {
                lines.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
            }
        }
        return lines;
    }

    core::VirtualClock clock_;
    asio::io_context io_;
    // The callback reads clock_ through this, so clock_ must stay declared before bridge_: members
    // are built in order and destroyed in reverse.
    std::shared_ptr<CacheTradingBridge> bridge_ =
        std::make_shared<CacheTradingBridge>([this] { return wall_ms(); });
};

TEST_F(TradingBridgeTest, EntriesOlderThanTenMinutesLeaveBothMapsAndExactlyTenMinutesStays) {
    struct Case {
        const char* mint;
        std::int64_t age_ms;
        bool stays;
    };
    // Ten minutes is 600,000 ms, and an entry goes only when its age is greater: 600,000 stays,
    // 600,001 goes. A future stamp has a negative age and stays; an age of kNow puts the stamp at
    // 0.
    const std::vector<Case> cases = {
        {"fresh", 0, true},
        {"just-under", 599'999, true},
        {"exactly-ten-minutes", 600'000, true},
        {"one-ms-over", 600'001, false},
        {"a-day-old", 86'400'000, false},
        {"stamped-in-the-future", -5'000, true},
        {"stamped-at-the-epoch", kNow, false},
    };
    for (const Case& c : cases) put(*bridge_, c.mint, kNow - c.age_ms);

    core::LogCapture log;
    // Three of the seven entries are over the limit, which leaves the four counted below.
    EXPECT_EQ(run(bridge_->cleanup_stale_data(10)), 3u);
    for (const Case& c : cases) EXPECT_EQ(held(*bridge_, c.mint), c.stays) << c.mint;
    EXPECT_EQ(run(bridge_->token_count()), 4u);
    EXPECT_EQ(bridge_lines(log),
              (std::vector<std::string>{"INFO 🧹 [TRADING-BRIDGE] Cleaned 3 stale tokens from trading cache"}));
}

TEST_F(TradingBridgeTest, TheAgeLimitScalesWithTheMinutesGiven) {
    struct Case {
        std::uint64_t minutes;
        std::int64_t age_ms;
        bool stays;
    };
    // With 0 minutes, only an entry older than 0 ms goes. The largest minute count times 60,000
    // does not fit in 64 bits, yet it must still act as a huge limit and keep an entry stamped at
    // 0.
    for (const Case& c : {Case{1, 60'000, true}, Case{1, 60'001, false}, Case{0, 0, true}, Case{0, 1, false},
                          Case{std::numeric_limits<std::uint64_t>::max(), kNow, true}}) {
        SCOPED_TRACE(::testing::Message() << c.minutes << " min, age " << c.age_ms);
        // A new bridge for each case keeps an entry that stayed in one case out of the next case's
        // count.
        CacheTradingBridge bridge([] { return kNow; });
        put(bridge, "mint", kNow - c.age_ms);
        EXPECT_EQ(run(bridge.cleanup_stale_data(c.minutes)), c.stays ? 0u : 1u);
        EXPECT_EQ(held(bridge, "mint"), c.stays);
    }
}

TEST_F(TradingBridgeTest, NothingStaleLogsNothing) {
    put(*bridge_, "fresh", kNow);
    core::LogCapture log;
    EXPECT_EQ(run(bridge_->cleanup_stale_data(10)), 0u);
    EXPECT_EQ(run(bridge_->cleanup_stale_data(10)), 0u);
    EXPECT_TRUE(bridge_lines(log).empty());
    EXPECT_TRUE(held(*bridge_, "fresh"));
}

TEST_F(TradingBridgeTest, AnUpdateReplacesTheTokenAndRenewsItsStamp) {
    // At 700,000 ms old this entry would be swept, so it survives below only if the update renews
    // its stamp.
    put(*bridge_, "mint", kNow - 700'000);
    run(bridge_->update_token("mint", token_with_score("mint", 9.0)));
    EXPECT_EQ(run(bridge_->last_update("mint")), kNow);
    EXPECT_EQ(run(bridge_->get_token("mint"))->comprehensive_score, 9.0);
    EXPECT_EQ(run(bridge_->cleanup_stale_data(10)), 0u);
    EXPECT_TRUE(held(*bridge_, "mint"));
}

TEST_F(TradingBridgeTest, TheSweepRunsAtOnceAndThenEveryFiveMinutes) {
    asio::cancellation_signal cancel;
    put(*bridge_, "at-start", kNow);
    put(*bridge_, "already-stale", kNow - 600'001);
    core::LogCapture log;
    // The sweep repeats until cancelled, so the task is spawned with a cancellation slot and ended
    // by hand at the close of the test.
    auto task = core::test::spawn(io_, run_bridge_cleanup(bridge_, clock_), cancel.slot());
    core::VirtualClock::run_ready(io_);
    EXPECT_FALSE(held(*bridge_, "already-stale"));  // the first sweep at once
    EXPECT_TRUE(held(*bridge_, "at-start"));

    clock_.run_for(io_, 300s);
    EXPECT_TRUE(held(*bridge_, "at-start"));  // 300,000 ms old
    clock_.run_for(io_, 299s);
    EXPECT_TRUE(held(*bridge_, "at-start"));  // no sweep in between
    clock_.run_for(io_, 1s);
    EXPECT_TRUE(held(*bridge_, "at-start"));  // exactly 600,000 ms old at the sweep
    clock_.run_for(io_, 299s);
    EXPECT_TRUE(held(*bridge_, "at-start"));  // 899 s old, but no sweep since
    // This reaches 900 s, the next sweep after the one at 600 s, and the entry is now 900,000 ms
    // old.
    clock_.run_for(io_, 1s);
    EXPECT_FALSE(held(*bridge_, "at-start"));

    // One line comes from the first sweep and one from the sweep at 900 s; those at 300 s and 600
    // s removed nothing and so logged nothing.
    EXPECT_EQ(bridge_lines(log), (std::vector<std::string>{
                                     "INFO 🧹 [TRADING-BRIDGE] Cleaned 1 stale tokens from trading cache",
                                     "INFO 🧹 [TRADING-BRIDGE] Cleaned 1 stale tokens from trading cache",
                                 }));
    EXPECT_FALSE(task->finished());
    cancel.emit(asio::cancellation_type::all);
    core::VirtualClock::run_ready(io_);
    EXPECT_TRUE(task->finished());
}

TEST_F(TradingBridgeTest, StartUpStoresOneBridgeAndStartsItsSweep) {
    CacheTradingBridgeCell cell;
    core::LogCapture log;
    CacheTradingBridgeServices services;
    services.clock = &clock_;
    services.now_millis = [this] { return wall_ms(); };

    ASSERT_TRUE(initialize_cache_trading_bridge(io_.get_executor(), services, cell));
    const auto bridge = cell.get();
    ASSERT_TRUE(bridge);
    // Lets the spawned sweep make its first pass now, so that its 300 s wait starts before the
    // clock is advanced.
    core::VirtualClock::run_ready(io_);
    // One millisecond of extra age makes the entry 600,001 ms old at the 600 s sweep, just over
    // the limit.
    put(*bridge, "old", kNow - 1);
    clock_.run_for(io_, 300s);
    EXPECT_TRUE(held(*bridge, "old"));  // 300,001 ms old
    clock_.run_for(io_, 300s);
    EXPECT_FALSE(held(*bridge, "old"));

    // A second start-up with the same cell must fail and leave the first bridge in place, as the
    // pointer comparison below confirms.
    auto second = initialize_cache_trading_bridge(io_.get_executor(), services, cell);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Cache-trading bridge already initialized");
    EXPECT_EQ(cell.get(), bridge);
    EXPECT_EQ(bridge_lines(log), (std::vector<std::string>{
                                     "INFO ✅ [CACHE-TRADING] Bridge initialized with periodic cleanup",
                                     "INFO 🧹 [TRADING-BRIDGE] Cleaned 1 stale tokens from trading cache",
                                     "WARN Failed to initialize cache-trading bridge: Cache-trading bridge already "
                                     "initialized",
                                 }));
}

}  // namespace
}  // namespace vexarin::cache::test
