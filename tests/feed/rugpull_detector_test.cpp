/*
 * Tests the rug pull detector from the inside out: first the scan that sorts tokens into classes,
 * then a whole pass that archives what the scan found, then the loop that repeats passes, and last
 * the services the running application supplies. The scan, pass and wiring tests build on
 * RugPullTest: rows go in first, run() drives a coroutine to its result, and the checks then read
 * detections, logs and database rows. The loop tests need no database; they advance a virtual
 * clock and note when passes begin. The wiring test writes to process-wide state, which it has to
 * put back.
 */
#include "feed/rugpull_detector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/feed_wiring.hpp"
#include "app/state.hpp"
#include "app/system_runtime.hpp"
#include "cache/mem_cache.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "feed/rugpull_fixture.hpp"

namespace vexarin::feed::test {
namespace {

using namespace std::chrono_literals;

// ---- classes -----------------------------------------------------------------

class RugPullClassesTest : public RugPullTest {};

// All cases go into one database and are judged by a single scan, so each token must also keep its
// class with the others present. Results are looked up by mint, because the order of detections is
// the subject of the next test.
TEST_F(RugPullClassesTest, EachTokenGetsTheClassOfItsDropPeakAgeAndDeveloperSale) {
    struct Case {
        std::string mint;
        double current;             // highest price 1.0
        // Counted back from the fixture's now_, so a larger number means an older peak.
        std::int64_t peak_minutes;  // how long ago the highest price traded
        std::optional<std::string> dev;
        std::optional<std::pair<std::int64_t, std::string>> dev_trade;  // minutes ago, side
        std::optional<std::string> trade_status;                       // a trade of ours on the token
        std::optional<RugPullType> expected;
    };
    // The rows sit on both sides of each limit. A drop must exceed 80% to count at all. Up to and
    // including 90% it counts only while the peak is less than 5 minutes old: 4 minutes gives
    // ViolentCrash, 5 gives nothing. Above 90% it is a TotalCollapse whatever the age of the peak.
    // DevDump needs more than 95% and a sale by the token's own developer: 9 minutes ago is recent
    // enough, 20 is not. An open or partial trade of ours removes the token from the result; a
    // closed one doesn't.
    const std::vector<Case> cases = {
        {"C01-drop-exactly-80", 0.2, 1, {}, {}, {}, std::nullopt},
        {"C02-drop-85-peak-3min", 0.15, 3, {}, {}, {}, RugPullType::ViolentCrash},
        {"C03-drop-85-peak-4min", 0.15, 4, {}, {}, {}, RugPullType::ViolentCrash},
        {"C04-drop-85-peak-5min", 0.15, 5, {}, {}, {}, std::nullopt},
        {"C05-drop-85-peak-6min", 0.15, 6, {}, {}, {}, std::nullopt},
        {"C06-drop-exactly-90-recent", 0.1, 2, {}, {}, {}, RugPullType::ViolentCrash},
        {"C07-drop-92-peak-2min", 0.08, 2, {}, {}, {}, RugPullType::TotalCollapse},
        {"C08-drop-92-peak-old", 0.08, 30, {}, {}, {}, RugPullType::TotalCollapse},
        {"C09-drop-exactly-95-dev-sold", 0.05, 30, "DevC09", std::pair{3, "sell"}, {}, RugPullType::TotalCollapse},
        {"C10-drop-97-dev-sold-3min", 0.03, 30, "DevC10", std::pair{3, "sell"}, {}, RugPullType::DevDump},
        {"C11-drop-97-dev-sold-9min", 0.03, 30, "DevC11", std::pair{9, "sell"}, {}, RugPullType::DevDump},
        {"C12-drop-97-dev-sold-20min", 0.03, 30, "DevC12", std::pair{20, "sell"}, {}, RugPullType::TotalCollapse},
        {"C13-drop-97-dev-bought", 0.03, 30, "DevC13", std::pair{3, "buy"}, {}, RugPullType::TotalCollapse},
        // Someone sold, but the token names no developer to compare with.
        {"C14-drop-97-no-dev", 0.03, 30, {}, std::pair{3, "sell"}, {}, RugPullType::TotalCollapse},
        {"C15-drop-97-open-trade", 0.03, 30, "DevC15", std::pair{3, "sell"}, "open", std::nullopt},
        {"C16-drop-97-partial-trade", 0.03, 30, {}, {}, "partial", std::nullopt},
        {"C17-drop-97-closed-trade", 0.03, 30, {}, {}, "closed", RugPullType::TotalCollapse},
        {"C18-price-at-its-high", 1.0, 30, {}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        add_collapse(c.mint, c.current, c.peak_minutes, 1.0, c.dev);
        if (c.dev_trade) {
            add_dev_trade(c.mint, c.dev.value_or("SomeSeller"), c.dev_trade->first, c.dev_trade->second);
        }
        if (c.trade_status) {
            put_trade(side(), "trade-" + c.mint,
                      {{"mint", c.mint}, {"status", *c.trade_status}});
        }
    }
    // Never traded above 0: no price statistics at all.
    add_token(token_row("C19-no-positive-price"));
    add_trade(feed_trade("C19-zero", "C19-no-positive-price", now_ - kMinute, 0.0));

    auto found = run(find_rug_pulls(pool_, kDetectedAt));
    // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not
    // called on a successful result.
    ASSERT_TRUE(found) << found.error();
    std::map<std::string, RugPullType> by_mint;
    for (const auto& d : *found) by_mint.emplace(d.mint, d.type);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mint);
        auto it = by_mint.find(c.mint);
        if (!c.expected) {
            // Reading it->second is valid here: the message is built only on failure, which means
            // that the iterator is not end().
            EXPECT_EQ(it, by_mint.end()) << rug_pull_type_name(it->second);
        } else {
            ASSERT_NE(it, by_mint.end());
            // Comparing names instead of enum values makes a failure print readable classes.
            EXPECT_EQ(rug_pull_type_name(it->second), rug_pull_type_name(*c.expected));
        }
    }
    EXPECT_EQ(by_mint.count("C19-no-positive-price"), 0u);
}

TEST_F(RugPullClassesTest, DetectionsCarryTheTokensFiguresInTheOrderTheRowsWereRead) {
    // Read in ascending mint order, whatever the order of insertion.
    add_collapse("B-second", 0.0003, 30, 0.01);
    auto unnamed = token_row("A-first");
    unnamed.symbol.reset();
    add_token(unnamed);
    add_trade(feed_trade("a-peak", "A-first", now_ - 30 * kMinute, 2.0));
    add_trade(feed_trade("a-last", "A-first", now_ - kMinute, 0.1));

    auto found = run(find_rug_pulls(pool_, kDetectedAt));
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u);
    // The drop is a signed percentage of the highest price: (0.1 - 2.0) / 2.0 * 100 = -95. Exactly
    // 95% is still a TotalCollapse.
    EXPECT_EQ((*found)[0], (RugPullDetection{"A-first", "???", -95.0, 2.0, 0.1, kDetectedAt, RugPullType::TotalCollapse}));
    const auto& b = (*found)[1];
    EXPECT_EQ(b.mint, "B-second");
    EXPECT_EQ(b.symbol, "SB-s");
    // (0.0003 - 0.01) / 0.01 * 100 is -97 only up to rounding, hence the tolerant comparison; the
    // two prices are passed through unchanged and compared exactly.
    EXPECT_DOUBLE_EQ(b.price_drop, -97.0);
    EXPECT_EQ(b.max_price, 0.01);
    EXPECT_EQ(b.current_price, 0.0003);
    EXPECT_EQ(b.detected_at, kDetectedAt);
}

// A 92% drop from a 2-minute-old peak meets both the crash and the collapse condition. Both log
// lines are written, but the token yields one detection, and the collapse decides its type.
TEST_F(RugPullClassesTest, ARecentPeakBelowNinetyPercentLogsBothLinesAndIsATotalCollapse) {
    add_collapse("LogMint-recent", 0.08, 2, 1.0);
    core::LogCapture logs;
    auto found = run(find_rug_pulls(pool_, kDetectedAt));
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].type, RugPullType::TotalCollapse);
    // Log lines shorten the mint to its first eight characters and print prices with eight
    // decimals.
    EXPECT_TRUE(logs.contains(
        "🚨 [RUG-DETECTED] LogMint- - VIOLENT CRASH: 92.0% drop in 2min ($1.00000000 → $0.08000000)"));
    EXPECT_TRUE(logs.contains("🚨 [RUG-DETECTED] LogMint- - TOTAL COLLAPSE: 92.0% drop ($1.00000000 → $0.08000000)"));
}

TEST_F(RugPullClassesTest, AnUnreadableMetadataTableFailsTheScan) {
    side().exec("DROP TABLE tokens_metadata");
    auto found = run(find_rug_pulls(pool_, kDetectedAt));
    ASSERT_FALSE(found);
    // Only the prefix is checked, since the text after it comes from the database.
    EXPECT_NE(found.error().find("Get all token metadata failed: "), std::string::npos) << found.error();
}

// ---- one pass ------------------------------------------------------------------

class RugPullPassTest : public RugPullTest {};

// Follows two collapsed tokens through every effect of a pass: rows leave the main database,
// appear in the archive, the cached token is invalidated and an event goes out. P3 has dropped
// just 10% and P4 has a trade of ours, so both must stay untouched.
TEST_F(RugPullPassTest, APassMovesEveryCollapsedTokenAndLeavesTheOthers) {
    add_collapse("P1-dev-dump", 0.03, 30, 1.0, "DevP1");
    add_dev_trade("P1-dev-dump", "DevP1", 3);
    add_collapse("P2-collapse", 0.08, 30);
    add_collapse("P3-healthy", 0.9, 30);
    add_collapse("P4-held", 0.03, 30);
    put_trade(side(), "t-held", {{"mint", std::string("P4-held")}});

    core::LogCapture logs;
    run(run_rug_pull_detection(detector_services()));

    EXPECT_TRUE(logs.contains("📦 [RUG-ARCHIVE] Archiving 2 rug pulls..."));
    EXPECT_EQ(main_rows("P1-dev-dump"), 0);
    EXPECT_EQ(main_rows("P2-collapse"), 0);
    EXPECT_EQ(main_rows("P3-healthy"), 3);
    EXPECT_EQ(main_rows("P4-held"), 3);

    // Archived in the order read, all with the pass's one detected_at.
    SQLite::Statement q(*archive_side_,
                        "SELECT mint, detection_type, detected_at, symbol, name, dev_address, initial_price "
                        "FROM rug_pull_detections ORDER BY id");
    std::vector<std::string> rows;
    while (q.executeStep()) {
        EXPECT_EQ(q.getColumn(2).getInt64(), kDetectedAt);
        EXPECT_EQ(q.getColumn(6).getDouble(), 2.8e-8);
        rows.push_back(q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " " +
                       q.getColumn(3).getString() + " " + q.getColumn(4).getString() + " " +
                       (q.getColumn(5).isNull() ? "NULL" : q.getColumn(5).getString()));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "P1-dev-dump DevDump SP1- Name P1-dev-dump DevP1",
                        "P2-collapse TotalCollapse SP2- Name P2-collapse NULL",
                    }));
    // Each collapsed token has two price trades; P1 has its developer's sale as a third.
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_transactions WHERE mint = 'P1-dev-dump'"), 3);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_transactions WHERE mint = 'P2-collapse'"), 2);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_tokens_metadata"), 2);
    EXPECT_EQ(archived_rows("P3-healthy") + archived_rows("P4-held"), 0);

    EXPECT_EQ(invalidated_, (std::vector<std::string>{"P1-dev-dump", "P2-collapse"}));
    const auto events = take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["mint"], "P1-dev-dump");
    EXPECT_EQ(events[0]["type"], "DevDump");
    EXPECT_EQ(events[1]["mint"], "P2-collapse");
    EXPECT_EQ(events[1]["type"], "TotalCollapse");

    // The moved tokens are gone for good: the next pass finds nothing.
    core::LogCapture second;
    // Uses a fresh capture because the first one already holds a [RUG-ARCHIVE] line. The count of
    // 2 below shows that nothing was recorded twice.
    run(run_rug_pull_detection(detector_services()));
    EXPECT_FALSE(second.contains("[RUG-ARCHIVE]"));
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM rug_pull_detections"), 2);
}

// One token's failure must neither end the pass nor lose data: F1 keeps its three rows in the main
// database, while F2 is moved as usual.
TEST_F(RugPullPassTest, AFailedMoveIsLoggedAndTheNextDetectionFollows) {
    add_collapse("F1-first", 0.03, 30);
    add_collapse("F2-second", 0.03, 30);
    // The first detection row refuses; the second goes through.
    int detections = 0;
    // The hook sets the fault anew for each detection. Without the switch back to none, F2 would
    // fail as well.
    scripted_->before_detection = [&] {
        scripted_->fail = ++detections == 1 ? ScriptedArchive::Fail::detection : ScriptedArchive::Fail::none;
    };
    core::LogCapture logs;
    run(run_rug_pull_detection(detector_services()));
    EXPECT_TRUE(logs.contains("❌ [RUG-ARCHIVE] Failed to archive F1-first: Failed to record rug pull: injected "
                              "detection fault"));
    EXPECT_EQ(main_rows("F1-first"), 3);
    EXPECT_EQ(main_rows("F2-second"), 0);
    // Invalidation belongs to a successful move; F1 is still live in the main database and must
    // not appear here.
    EXPECT_EQ(invalidated_, std::vector<std::string>{"F2-second"});
}

// The order of the blocks matters: the second needs an existing but empty metadata table, and the
// third drops that table.
TEST_F(RugPullPassTest, APassWithoutPoolOrWithoutTokensEndsQuietly) {
    {
        auto services = detector_services();
        services.runtime.pool = [] { return std::shared_ptr<database_pool::DatabasePool>(); };
        core::LogCapture logs;
        run(run_rug_pull_detection(services));
        EXPECT_TRUE(logs.contains("❌ [RUG-DETECTOR] No database pool available"));
    }
    {
        core::LogCapture logs;
        run(run_rug_pull_detection(detector_services()));
        // An empty table is a normal state, so the detector must log nothing at all under its RUG-
        // tags.
        for (const auto& r : logs.records()) {
            EXPECT_EQ(r.message.find("RUG-"), std::string::npos) << r.message;
        }
    }
    {
        side().exec("DROP TABLE tokens_metadata");
        core::LogCapture logs;
        run(run_rug_pull_detection(detector_services()));
        EXPECT_TRUE(logs.contains("❌ [RUG-DETECTOR] Failed to fetch tokens: Get all token metadata failed: "));
    }
}

// ---- the task's timing -----------------------------------------------------------

class RugPullLoopTest : public ::testing::Test {
protected:
    // Seconds since the start of the task at which each pass began.
    std::vector<std::int64_t> started_at;

    std::int64_t elapsed() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    }

    // A pass that records its start and may take `take` of virtual time.
    std::function<core::Task<void>()> pass(std::function<core::Clock::duration(int)> take) {
        // The lambda is a coroutine whose captures live in the closure, not in the coroutine
        // frame. The std::function must therefore outlive every task it returns, as running is
        // reached through the captured this after the sleep.
        return [this, take]() -> core::Task<void> {
            // The flag stays set while a pass sleeps, so a loop that began the next pass without
            // awaiting this one would be caught here.
            EXPECT_FALSE(running) << "passes overlap at " << elapsed() << " s";
            running = true;
            const int index = static_cast<int>(started_at.size());
            started_at.push_back(elapsed());
            const auto d = take(index);
            // A pass of zero length finishes without waiting on the clock, so the timing seen is
            // the loop's own.
            if (d > core::Clock::duration::zero()) co_await clock.sleep_for(d);
            running = false;
        };
    }

    asio::io_context io;
    core::VirtualClock clock;
    // Initialised from clock, so it must stay declared after it; members are initialised in
    // declaration order.
    core::Clock::time_point start = clock.now();
    bool running = false;
};

TEST_F(RugPullLoopTest, FirstPassAfterTheWarmUpThenEveryThirtySeconds) {
    core::LogCapture logs;
    core::test::spawn(io, rug_pull_detector_loop(clock, pass([](int) { return core::Clock::duration::zero(); })));
    // Stopping one second short and then stepping by one pins the warm-up to exactly 120 s, for
    // the log line as well as for the first pass.
    clock.run_for(io, 119s);
    EXPECT_TRUE(started_at.empty());
    EXPECT_FALSE(logs.contains("Starting detection after 2min warmup"));
    clock.run_for(io, 1s);
    EXPECT_TRUE(logs.contains("✅ [RUG-DETECTOR] Starting detection after 2min warmup"));
    clock.run_for(io, 90s);
    EXPECT_EQ(started_at, (std::vector<std::int64_t>{120, 150, 180, 210}));
}

TEST_F(RugPullLoopTest, ASlowPassIsNotFollowedByABurst) {
    // The first pass takes 70 s: the ticks at 150 and 180 fall due while it
    // runs; one pass follows at once, then the period's own rhythm again.
    core::test::spawn(io, rug_pull_detector_loop(clock, pass([](int i) {
                                                     return i == 0 ? core::Clock::duration(70s)
                                                                   : core::Clock::duration::zero();
                                                 })));
    clock.run_for(io, 240s);
    // The first pass ends at 120 + 70 = 190 and the overdue one starts right then. The next is at
    // 210, not 220: ticks stay on the 30-second grid counted from 120 and don't shift with a late
    // pass.
    EXPECT_EQ(started_at, (std::vector<std::int64_t>{120, 190, 210, 240}));
}

TEST_F(RugPullLoopTest, AFailingPassIsLoggedAndTheLoopGoesOn) {
    int calls = 0;
    auto failing = [&calls]() -> core::Task<void> {
        ++calls;
        // Thrown inside a coroutine, so the loop meets the exception when it awaits the pass.
        if (calls == 1) throw std::runtime_error("boom");
        co_return;
    };
    core::LogCapture logs;
    auto outcome = core::test::spawn(io, rug_pull_detector_loop(clock, failing));
    clock.run_for(io, 150s);
    // The failing pass at 120 s doesn't disturb the rhythm: the second call comes at 150 s.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(logs.contains("boom"));
    EXPECT_FALSE(outcome->finished());
}

// The caller's flag guards against a second start: the first call returns true, and the second
// returns false and merely logs. The clock in the services drives the passes, so no real time is
// spent.
TEST_F(RugPullLoopTest, TheDetectorStartsOncePerFlagAndRunsItsPassesOnTheInjectedClock) {
    std::atomic<bool> started{false};
    RugPullDetectorServices services;  // no pool: each pass only warns
    services.runtime.clock = &clock;
    core::LogCapture logs;
    EXPECT_TRUE(start_rug_pull_detector(io.get_executor(), services, started));
    EXPECT_TRUE(logs.contains("🚨 [RUG-DETECTOR] Starting rug pull detection system"));
    EXPECT_FALSE(start_rug_pull_detector(io.get_executor(), services, started));
    EXPECT_TRUE(logs.contains("ℹ️ [RUG-DETECTOR] Already started"));

    auto no_pool = [&logs] {
        int n = 0;
        // Each pass without a pool logs this message once, so counting exact matches counts
        // passes.
        for (const auto& r : logs.records()) n += r.message == "❌ [RUG-DETECTOR] No database pool available";
        return n;
    };
    clock.run_for(io, 119s);
    EXPECT_EQ(no_pool(), 0);
    // 150 s in total covers the passes at 120 and 150; two tasks would give four warnings.
    clock.run_for(io, 31s);
    // One task only: a second one would have doubled the passes.
    EXPECT_EQ(no_pool(), 2);
}

// ---- the running system's services ------------------------------------------------

class RugPullWiringTest : public RugPullTest {
protected:
    // The pool and the app handle are registered process-wide. Clearing them before the base
    // teardown keeps later tests from finding this test's objects.
    void TearDown() override {
        app::state::set_db_pool_global(nullptr);
        app::state::set_app_handle(nullptr);
        RugPullTest::TearDown();
    }
};

TEST_F(RugPullWiringTest, TheRunningServicesReachTheRegistryTheTokenCacheAndTheGivenArchive) {
    // Starts from an empty registry, so the null results below can't be confused with values an
    // earlier test left behind.
    app::state::set_db_pool_global(nullptr);
    app::state::set_app_handle(nullptr);
    // The getters read the registry at each call, not once.
    auto services = app::production_rug_pull_detector_services(app::system_runtime(),
                                                               [archive = archive_] { return hand_over(archive); });
    EXPECT_EQ(services.runtime.pool(), nullptr);
    EXPECT_EQ(services.runtime.app_handle(), nullptr);
    app::state::set_db_pool_global(pool_);
    app::state::set_app_handle(handle_);
    EXPECT_EQ(services.runtime.pool(), pool_);
    EXPECT_EQ(services.runtime.app_handle(), handle_);
    EXPECT_EQ(run(services.archive()), archive_);
    EXPECT_EQ(services.runtime.clock, &core::system_clock());
    // The real clock moves on during the test, so the service's time is bracketed between two
    // readings instead of compared with one.
    const auto before = core::now_millis();
    const auto now = services.runtime.now_millis();
    EXPECT_GE(now, before);
    EXPECT_LE(now, core::now_millis());

    model::LiveTokenData cached;
    cached.mint = "WiredMint";
    cache::insert_cached_token_mem("WiredMint", cached);
    // Shows that the entry was present beforehand; otherwise the miss after invalidation would
    // prove nothing.
    ASSERT_TRUE(cache::get_cached_token_mem("WiredMint"));
    services.invalidate_cached_token("WiredMint");
    EXPECT_FALSE(cache::get_cached_token_mem("WiredMint"));
    // The cache outlives the test, so the mint is removed explicitly at the end.
    cache::remove_from_mem_cache("WiredMint");
}

}  // namespace
}  // namespace vexarin::feed::test
