// The candle manager against a real pool on a temporary database, with the
// tick on a virtual clock and the wall clock derived from it:
//
//   MintRich   one trade a minute for the last 15 minutes, prices 1, 2, 1, 2…
//              (RSI 50 over minute candles), cached with score 42.5
//   MintBurst  20 rising trades inside one minute (one minute candle: no RSI,
//              although the trades alone would give one), not cached
//   MintEdge   its only trade exactly 24 h before the start
//   MintOld    its only trade 24 h and 1 ms before the start
//
// The start is 20 s into a minute of Unix time (and 200 s into a five-minute
// period). Covered: the period arithmetic and the payload, live mode, the
// first-tick burst, one event per period, the missing application handle,
// a failing mint list, the cleanup and the re-announce that follows it, and
// the start-up step.

#include "cache/candle_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "core/async_test_util.hpp"
#include "core/log.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "events/cache_events.hpp"
#include "model/trading_config.hpp"

namespace vexarin::cache::test {
namespace {

using namespace std::chrono_literals;
using database_pool::test::feed_trade;
using database_pool::test::kMinute;

constexpr std::int64_t kMinuteStart = 1'699'999'980'000;  // a whole minute of Unix time
constexpr std::int64_t kWallStart = kMinuteStart + 20'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- the period arithmetic and the payload ----------------------------------------

TEST(CandleStartTest, PeriodsStartAtMultiplesOfTheTimeframeInUnixSeconds) {
    struct Case {
        std::int64_t now_ms;
        std::uint64_t timeframe;
        std::int64_t start;
    };
    for (const Case& c : {
             Case{kWallStart, 60, 1'699'999'980},
             Case{kWallStart, 300, 1'699'999'800},
             Case{kWallStart, 1, 1'700'000'000},
             Case{kWallStart + 999, 1, 1'700'000'000},  // milliseconds are cut off
             Case{59'999, 60, 0},
             Case{60'000, 60, 60},
             Case{kWallStart, 0, 0},  // live mode
             Case{kWallStart, std::numeric_limits<std::uint64_t>::max(), 0},
         }) {
        SCOPED_TRACE(::testing::Message() << c.now_ms << " / " << c.timeframe);
        EXPECT_EQ(current_candle_start(c.now_ms, c.timeframe), c.start);
    }
}

TEST(CandleClosedPayloadTest, HasExactlyItsFourKeysWithMissingOrNonFiniteNumbersAsNull) {
    struct Case {
        std::optional<double> rsi;
        std::optional<double> score;
        core::Json rsi_json;
        core::Json score_json;
    };
    for (const Case& c : {Case{50.0, 42.5, 50.0, 42.5}, Case{std::nullopt, std::nullopt, nullptr, nullptr},
                          Case{kNaN, kInf, nullptr, nullptr}, Case{0.0, -kInf, 0.0, nullptr}}) {
        const core::Json p = events::candle_closed_payload("MintX", c.rsi, c.score, 1234);
        EXPECT_EQ(p, (core::Json{{"comprehensive_score", c.score_json},
                                 {"mint", "MintX"},
                                 {"rsi_value", c.rsi_json},
                                 {"timestamp", 1234}}));
    }
    EXPECT_TRUE(
        events::candle_closed_payload("MintX", std::nullopt, std::nullopt, 1234)["timestamp"].is_number_integer());
}

// ---- the task against a pool ----------------------------------------------------------

class CandleManagerTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        seed();
    }

    void TearDown() override {
        stop();
        manager_.reset();
        PoolTest::TearDown();
    }

    void seed() {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        std::vector<model::RawTransaction> trades;
        for (int k = 15; k >= 1; --k) {
            trades.push_back(feed_trade("r" + std::to_string(k), "MintRich", kWallStart - k * kMinute,
                                        k % 2 == 0 ? 2.0 : 1.0));
        }
        for (int i = 0; i < 20; ++i) {
            trades.push_back(feed_trade("b" + std::to_string(i), "MintBurst", kWallStart - kMinute + i * 1000, 1.0 + i));
        }
        trades.push_back(feed_trade("e1", "MintEdge", kWallStart - kDayMs, 1.0));
        trades.push_back(feed_trade("o1", "MintOld", kWallStart - kDayMs - 1, 1.0));
        for (const auto& t : trades) {
            auto st = database::insert_raw_transaction(*db, t);
            ASSERT_TRUE(st) << st.error();
        }
        insert_cached_token_mem("MintRich", token_with_score("MintRich", 42.5));
    }

    void add_metadata(const std::string& mint) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto st = database::insert_token_metadata(*db, database_pool::test::token(mint, kWallStart));
        ASSERT_TRUE(st) << st.error();
    }

    std::int64_t wall_ms() const {
        return kWallStart +
               std::chrono::duration_cast<std::chrono::milliseconds>(ticker_.now() - core::VirtualClock::kDefaultStart)
                   .count();
    }

    CandleManagerServices services() {
        CandleManagerServices s;
        s.runtime.clock = &ticker_;
        s.runtime.now_millis = [this] { return wall_ms(); };
        s.runtime.app_handle = [this]() -> std::shared_ptr<shell::AppHandle> {
            return with_handle_ ? app_.handle() : nullptr;
        };
        return s;
    }

    void start(std::uint64_t timeframe) {
        manager_ = std::make_shared<CandleManager>(pool_, timeframe, services());
        task_ = core::test::spawn(io_, manager_->start(), cancel_.slot());
        settle();
    }

    // Runs the runtime until the task waits for its next tick; the pool's
    // replies come from its worker threads, so this waits for them, never
    // for time.
    void settle() {
        for (;;) {
            core::VirtualClock::run_ready(io_);
            if (task_ && task_->finished()) return;
            if (ticker_.sleepers() > 0) return;
            io_.restart();
            io_.run_one();
        }
    }

    // Moves virtual time on by `d`, one tick deadline at a time.
    void step(core::Clock::duration d) {
        const auto target = ticker_.now() + d;
        while (auto next = ticker_.next_deadline()) {
            if (*next > target) break;
            ticker_.advance_to(*next);
            settle();
        }
        ticker_.advance_to(target);
        settle();
    }

    void stop() {
        if (!task_ || task_->finished()) return;
        cancel_.emit(asio::cancellation_type::all);
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(task_->finished());
    }

    std::vector<core::Json> payloads() const {
        std::vector<core::Json> out;
        for (const auto& e : app_.named("candle-closed")) out.push_back(e.payload);
        return out;
    }

    // Mints announced, sorted (the mint list's order among equal times is the store's).
    std::vector<std::string> announced() const {
        std::vector<std::string> mints;
        for (const auto& p : payloads()) mints.push_back(p["mint"].get<std::string>());
        std::sort(mints.begin(), mints.end());
        return mints;
    }

    // Virtual seconds since the start at which the mint was announced.
    std::vector<std::int64_t> announced_at(const std::string& mint) const {
        std::vector<std::int64_t> at;
        for (const auto& e : app_.named("candle-closed")) {
            if (e.payload["mint"] != mint) continue;
            at.push_back(std::chrono::duration_cast<std::chrono::seconds>(e.at - core::VirtualClock::kDefaultStart)
                             .count());
        }
        return at;
    }

    std::optional<std::int64_t> last_start(const std::string& mint) { return run(manager_->last_candle_start(mint)); }

    static std::vector<std::string> manager_lines(const core::LogCapture& log) {
        std::vector<std::string> lines;
        for (const auto& r : log.records()) {
            if (r.target == "vexarin::cache::candle_manager") lines.push_back(r.message);
        }
        return lines;
    }

    CleanCache clean_;
    core::VirtualClock ticker_;
    RecordingApp app_{io_.get_executor(), ticker_};
    bool with_handle_ = true;
    asio::cancellation_signal cancel_;
    std::shared_ptr<CandleManager> manager_;
    std::shared_ptr<core::test::Outcome<void>> task_;
};

TEST_F(CandleManagerTest, LiveModeNeverAnnouncesWhileTheTaskKeepsTicking) {
    start(0);
    step(10min);
    EXPECT_TRUE(payloads().empty());
    EXPECT_EQ(manager_->ticks(), 601u);  // at once, then every second
    EXPECT_FALSE(last_start("MintRich"));
    EXPECT_FALSE(task_->finished());
}

TEST_F(CandleManagerTest, FirstTickAnnouncesEveryMintTradedInTheLastDay) {
    start(60);
    EXPECT_EQ(announced(), (std::vector<std::string>{"MintBurst", "MintEdge", "MintRich"}));

    std::map<std::string, core::Json> by_mint;
    for (const auto& p : payloads()) by_mint[p["mint"].get<std::string>()] = p;
    EXPECT_EQ(by_mint["MintRich"],
              (core::Json{{"comprehensive_score", 42.5}, {"mint", "MintRich"}, {"rsi_value", 50.0},
                          {"timestamp", kWallStart}}));
    // One minute candle only, and not cached: both numbers null.
    EXPECT_EQ(by_mint["MintBurst"], (core::Json{{"comprehensive_score", nullptr}, {"mint", "MintBurst"},
                                                {"rsi_value", nullptr}, {"timestamp", kWallStart}}));
    EXPECT_TRUE(by_mint["MintEdge"]["rsi_value"].is_null());

    for (const char* mint : {"MintRich", "MintBurst", "MintEdge"}) {
        EXPECT_EQ(last_start(mint), kMinuteStart / 1000) << mint;
    }
    EXPECT_FALSE(last_start("MintOld"));
}

TEST_F(CandleManagerTest, ScoreIsThatOfTheRecordCachedAtTheCloseListedOrNot) {
    // MintRich's record goes before the close, MintBurst's is cached without
    // being listed, MintEdge's is replaced by a newer one.
    put_cached_token_mem("MintBurst", token_with_score("MintBurst", 7.25));
    insert_cached_token_mem("MintEdge", token_with_score("MintEdge", 10.0));
    insert_cached_token_mem("MintEdge", token_with_score("MintEdge", 31.5));
    ASSERT_TRUE(invalidate_token_record("MintRich"));
    start(60);

    std::map<std::string, core::Json> score_of;
    for (const auto& p : payloads()) score_of[p["mint"].get<std::string>()] = p["comprehensive_score"];
    EXPECT_EQ(score_of, (std::map<std::string, core::Json>{
                            {"MintBurst", 7.25}, {"MintEdge", 31.5}, {"MintRich", nullptr}}));
}

TEST_F(CandleManagerTest, EachMintGetsOneEventPerMinuteAtTheFirstTickOfTheMinute) {
    start(60);
    step(39s);  // up to the last second of the first minute
    EXPECT_EQ(payloads().size(), 3u);

    step(1s);    // the next minute begins 40 s after the start
    step(59s);
    step(1s);    // and the one after that at 100 s
    step(30s);
    EXPECT_EQ(announced_at("MintRich"), (std::vector<std::int64_t>{0, 40, 100}));
    EXPECT_EQ(announced_at("MintBurst"), (std::vector<std::int64_t>{0, 40, 100}));
    // Out of the 24-hour window one millisecond after the start.
    EXPECT_EQ(announced_at("MintEdge"), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(manager_->ticks(), 131u);
    EXPECT_EQ(last_start("MintRich"), kMinuteStart / 1000 + 120);

    const auto all = payloads();
    EXPECT_EQ(all.back()["timestamp"], kWallStart + 100'000);
}

TEST_F(CandleManagerTest, LongerTimeframesAnnounceAtTheirOwnPeriodBoundaries) {
    start(300);  // the start lies 200 s into a five-minute period
    step(99s);
    EXPECT_EQ(announced_at("MintRich"), (std::vector<std::int64_t>{0}));
    step(1s);
    step(299s);
    EXPECT_EQ(announced_at("MintRich"), (std::vector<std::int64_t>{0, 100}));
    step(1s);
    EXPECT_EQ(announced_at("MintRich"), (std::vector<std::int64_t>{0, 100, 400}));
}

TEST_F(CandleManagerTest, WithoutAnApplicationHandleThePeriodIsStillCountedAsAnnounced) {
    with_handle_ = false;
    start(60);
    EXPECT_TRUE(payloads().empty());
    EXPECT_EQ(last_start("MintRich"), kMinuteStart / 1000);

    with_handle_ = true;
    step(39s);
    EXPECT_TRUE(payloads().empty());
    step(1s);
    EXPECT_EQ(announced(), (std::vector<std::string>{"MintBurst", "MintRich"}));
}

TEST_F(CandleManagerTest, FailedMintListSkipsTheTickWithAWarningAndTheNextTickTriesAgain) {
    side().exec("DROP TABLE raw_transactions");
    core::LogCapture log;
    start(60);
    step(1s);
    EXPECT_TRUE(payloads().empty());
    const auto lines = manager_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("⚠️ [CANDLE-MANAGER] Failed to get active tokens: ", 0), 0u) << line;
        EXPECT_NE(line.find("raw_transactions"), std::string::npos) << line;
    }
    EXPECT_FALSE(task_->finished());
}

TEST_F(CandleManagerTest, CleanupForgetsMintsWithoutOpenTradeOrMetadataAndTheyAreAnnouncedAgain) {
    start(60);
    ASSERT_EQ(payloads().size(), 3u);
    add_metadata("MintRich");
    database_pool::test::put_trade(side(), "trade_edge", {{"mint", std::string("MintEdge")}});
    database_pool::test::put_trade(side(), "trade_burst_closed",
                                   {{"mint", std::string("MintBurst")}, {"status", std::string("closed")}});

    EXPECT_EQ(run(manager_->cleanup_orphaned_candles()), 1u);
    EXPECT_FALSE(last_start("MintBurst"));
    EXPECT_TRUE(last_start("MintRich"));
    EXPECT_TRUE(last_start("MintEdge"));

    // Still active, so the next tick, in the same minute, announces it again.
    step(1s);
    EXPECT_EQ(announced_at("MintBurst"), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(announced_at("MintRich"), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(payloads().size(), 4u);
    step(38s);
    EXPECT_EQ(payloads().size(), 4u);
}

TEST_F(CandleManagerTest, CleanupKeepsMintsWhoseMetadataCannotBeRead) {
    start(60);
    side().exec("DROP TABLE tokens_metadata");
    core::LogCapture log;
    EXPECT_EQ(run(manager_->cleanup_orphaned_candles()), 0u);
    for (const char* mint : {"MintRich", "MintBurst", "MintEdge"}) EXPECT_TRUE(last_start(mint)) << mint;

    auto lines = manager_lines(log);
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 3u);
    // The mint by its first 8 characters.
    for (const auto& [line, mint] : {std::pair{lines[0], "MintBurs"}, std::pair{lines[1], "MintEdge"},
                                     std::pair{lines[2], "MintRich"}}) {
        EXPECT_EQ(line.rfind(fmt::format("⚠️ [CANDLE-MANAGER] Error checking metadata for {}: ", mint), 0), 0u)
            << line;
    }
}

TEST_F(CandleManagerTest, CleanupKeepsMintsWhoseOpenTradesCannotBeRead) {
    start(60);
    side().exec("DROP TABLE trades");
    core::LogCapture log;
    EXPECT_EQ(run(manager_->cleanup_orphaned_candles()), 0u);
    for (const char* mint : {"MintRich", "MintBurst", "MintEdge"}) EXPECT_TRUE(last_start(mint)) << mint;
    EXPECT_TRUE(manager_lines(log).empty());
}

// ---- the start-up step ----------------------------------------------------------------------

class CandleManagerStartupTest : public CandleManagerTest {
protected:
    void store_timeframe(model::TimeframeMode mode, std::uint64_t seconds) {
        model::GlobalTradingConfig config;
        config.timeframe_mode = mode;
        config.timeframe_seconds = seconds;
        auto saved = run(pool_->request(database_pool::SaveGlobalTradingConfig{config}));
        ASSERT_TRUE(saved) << saved.error();
    }

    core::Status initialize(std::shared_ptr<database_pool::DatabasePool> pool, CandleManagerCell& cell) {
        return run(initialize_candle_manager(spawned_.get_executor(), std::move(pool), services(), cell));
    }

    // Where the started task goes; run only where a test says so, and
    // destroyed (with the task) before the pool's own runtime.
    asio::io_context spawned_;
};

TEST_F(CandleManagerStartupTest, TimeframeComesFromTheStoredConfigurationOnlyInTimeframeMode) {
    struct Case {
        const char* name;
        std::optional<std::pair<model::TimeframeMode, std::uint64_t>> stored;
        std::uint64_t timeframe;
    };
    for (const Case& c : {Case{"nothing stored", std::nullopt, 0},
                          Case{"timeframe mode", std::pair{model::TimeframeMode::timeframe, 60}, 60},
                          Case{"live mode", std::pair{model::TimeframeMode::live, 60}, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.stored) store_timeframe(c.stored->first, c.stored->second);
        CandleManagerCell cell;
        auto done = initialize(pool_, cell);
        ASSERT_TRUE(done) << done.error();
        ASSERT_TRUE(cell.get());
        EXPECT_EQ(cell.get()->timeframe_seconds(), c.timeframe);
    }
}

TEST_F(CandleManagerStartupTest, StartsTheTaskOnceAndRefusesASecondManager) {
    CandleManagerCell cell;
    auto first = initialize(pool_, cell);
    ASSERT_TRUE(first) << first.error();
    const auto stored = cell.get();
    core::VirtualClock::run_ready(spawned_);
    EXPECT_EQ(stored->ticks(), 1u);  // live mode: the task ticked and went to sleep

    auto second = initialize(pool_, cell);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Candle manager already initialized");
    EXPECT_EQ(cell.get(), stored);
    core::VirtualClock::run_ready(spawned_);
    EXPECT_EQ(stored->ticks(), 1u);
}

TEST_F(CandleManagerStartupTest, WithoutAPoolNoManagerIsBuilt) {
    CandleManagerCell cell;
    auto done = initialize(nullptr, cell);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Database pool not available");
    EXPECT_FALSE(cell.get());
}

}  // namespace
}  // namespace vexarin::cache::test
