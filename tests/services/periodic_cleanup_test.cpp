// The periodic cleanup: which stored tokens one run selects (age, open
// trades, inactivity, the signed price drop), what it removes and announces,
// the guards that end a run early, the resync after it, a trade that opens
// between selection and deletion, and the loop's schedule in virtual time.
#include "services/periodic_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "cache/mem_cache_keys.hpp"
#include "core/log.hpp"
#include "services/cleanup_fixture.hpp"

namespace vexarin::services::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(PriceChangeFromHigh, IsSignedAndZeroWithoutPrices) {
    EXPECT_DOUBLE_EQ(price_change_from_high(0.4, 1.0), -60.0);
    EXPECT_DOUBLE_EQ(price_change_from_high(1.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(price_change_from_high(0.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(price_change_from_high(1.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(price_change_from_high(std::numeric_limits<double>::quiet_NaN(), 1.0), 0.0);
}

class PeriodicCleanupTest : public CleanupTest {
protected:
    // A run whose deletion waits behind the held write worker until
    // `between` has run, after the run announced the tokens it removes.
    PeriodicRunReport run_with_a_change_before_the_deletion(core::LogCapture& log, const std::function<void()>& between) {
        database_pool::test::Gate gate;
        EXPECT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, gate.hold()));
        gate.wait_entered();
        auto outcome = core::test::spawn(io_, run_simple_cleanup(services()));
        while (!log.contains(" [DB-CLEANUP] Removing 2 tokens from database...")) {
            io_.restart();
            io_.run_one();
        }
        between();
        gate.open();
        while (!outcome->finished()) {
            io_.restart();
            io_.run_one();
        }
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(outcome->value);
        return outcome->value ? *outcome->value : PeriodicRunReport{};
    }
};

TEST_F(PeriodicCleanupTest, SelectsByAgeOpenTradesInactivityAndPriceDrop) {
    const std::int64_t t = now();
    struct Token {
        const char* mint;
        std::vector<std::pair<std::int64_t, double>> trades;  // (ms ago, price)
        const char* trade_status;                              // nullptr: no trade
        std::optional<std::string> reason;                     // nothing: kept
    };
    const Token tokens[] = {
        {"Quiet3min", {{30 * kMinute, 1.0}, {3 * kMinute, 1.0}}, nullptr, "No tx for 3min (DB check)"},
        {"Quiet259s", {{30 * kMinute, 1.0}, {2 * kMinute + 59'000, 1.0}}, nullptr, std::nullopt},
        {"Young119s", {{119'000, 1.0}, {60'000, 0.4}}, nullptr, std::nullopt},
        {"Aged120s", {{120'000, 1.0}, {60'000, 0.4}}, nullptr, "Price drop -60.0% (DB check)"},
        {"Dropped55", {{10 * kMinute, 2.0}, {5 * kMinute, 1.0}, {60'000, 0.9}}, nullptr, "Price drop -55.0% (DB check)"},
        {"HalvedOnly", {{10 * kMinute, 2.0}, {60'000, 1.0}}, nullptr, std::nullopt},
        {"Recovered", {{10 * kMinute, 2.0}, {5 * kMinute, 0.5}, {60'000, 1.5}}, nullptr, std::nullopt},
        {"OpenTrade", {{30 * kMinute, 1.0}, {20 * kMinute, 0.1}}, "open", std::nullopt},
        {"PartialTrade", {{30 * kMinute, 1.0}, {20 * kMinute, 0.1}}, "partial", std::nullopt},
        {"ClosedTrade", {{30 * kMinute, 1.0}, {20 * kMinute, 1.0}}, "closed", "No tx for 20min (DB check)"},
        {"NoTrades", {}, nullptr, "No tx for 5min (DB check)"},
    };
    int n = 0;
    for (const auto& tok : tokens) {
        add_token(tok.mint, t - 5 * kMinute);
        for (const auto& [ago, price] : tok.trades) add_feed_trade(fmt::format("s{}", n++), tok.mint, t - ago, price);
        if (tok.trade_status) add_trade(std::string("trade-") + tok.mint, tok.mint, tok.trade_status);
        cache_token(tok.mint);
    }

    core::LogCapture log;
    const PeriodicRunReport report = drive(run_simple_cleanup(services()));

    EXPECT_TRUE(report.examined);
    std::vector<std::string> expected;
    for (const auto& tok : tokens) {
        SCOPED_TRACE(tok.mint);
        if (tok.reason) {
            expected.push_back(tok.mint);
            EXPECT_TRUE(log.contains(fmt::format("🗑️ REMOVE {} ", std::string(tok.mint).substr(0, 8))));
            EXPECT_TRUE(log.contains(fmt::format("🗑️ [REMOVED-DB] {} - {}", std::string(tok.mint).substr(0, 8),
                                                 *tok.reason)));
            EXPECT_EQ(stored_tokens(tok.mint), 0);
        } else {
            EXPECT_EQ(stored_tokens(tok.mint), 1);
        }
    }
    // Selected in the store's order (ascending mint).
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report.selected, expected);
    EXPECT_EQ(report.removed, expected);
    EXPECT_EQ(report.kept, 6);
    EXPECT_TRUE(log.contains("🛡️ [PROTECTED] Young119 is too new (1min old) - protecting from cleanup"));
    EXPECT_TRUE(log.contains("🔒 [PROTECTED] OpenTrad has open trades - NEVER REMOVE regardless of rules"));
    EXPECT_TRUE(log.contains("🔒 [PROTECTED] PartialT has open trades - NEVER REMOVE regardless of rules"));
    EXPECT_TRUE(log.contains("⚠️ [CLEANUP] No transactions found for token NoTrades - using metadata timestamp"));
    EXPECT_TRUE(log.contains("✅ KEEP Quiet259 | 0.0% (DB) | Age:30min (DB) | LastTX:2min (DB) | Reason: meets criteria"));
    EXPECT_TRUE(log.contains("✅ KEEP HalvedOn | -50.0% (DB)"));
    EXPECT_TRUE(log.contains("✅ KEEP Recovere | -25.0% (DB)"));
    EXPECT_TRUE(log.contains(" [SIMPLE-CLEANUP] Removed 5 tokens, kept 6 tokens ("));
    // The trades themselves are untouched.
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE status IN ('open', 'partial')"), 2);

    // One announcement of the whole list.
    const auto removed = app_.named("cache-tokens-removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload["reason"], "periodic_cleanup");
    EXPECT_EQ(removed[0].payload["count"], 5);
    EXPECT_EQ(removed[0].payload["mints"], core::Json(expected));
    EXPECT_TRUE(removed[0].payload["timestamp"].is_number_integer());
    EXPECT_EQ(removed[0].payload.size(), 4u);
    EXPECT_TRUE(log.contains("🧹 [CLEANUP-SYNC] Cleaned up 2 orphaned candle trackers"));
}

TEST_F(PeriodicCleanupTest, ResyncDropsOrphansAndAddsMissingTokens) {
    const std::int64_t t = now();
    // Traded only 25 h ago but held open: kept by the cleanup, orphaned in
    // the cache (no trade in the last 24 h).
    add_token("HeldLong", t - 26 * kHour);
    add_feed_trade("h1", "HeldLong", t - 25 * kHour, 1.0);
    add_trade("held", "HeldLong", "open");
    cache_token("HeldLong");
    // Dead: removed. Alive but not cached: added back by the resync.
    add_token("DeadOne", t - kHour);
    add_feed_trade("d1", "DeadOne", t - 30 * kMinute, 1.0);
    cache_token("DeadOne");
    add_token("AliveUncached", t - kHour);
    add_feed_trade("a1", "AliveUncached", t - 10 * kMinute, 1.0);
    add_feed_trade("a2", "AliveUncached", t - 30'000, 1.0);

    core::LogCapture log;
    const auto report = drive(run_simple_cleanup(services()));
    EXPECT_THAT(report.removed, ElementsAre("DeadOne"));

    EXPECT_FALSE(cache::get_cached_token_mem("HeldLong"));
    EXPECT_FALSE(cache::get_cached_token_mem("DeadOne"));
    ASSERT_TRUE(cache::get_cached_token_mem("AliveUncached"));
    EXPECT_EQ(cache::get_cached_token_mem("AliveUncached")->comprehensive_score, 42.0);
    const auto orphaned = app_.named("cache-token-removed");
    ASSERT_EQ(orphaned.size(), 1u);
    EXPECT_EQ(orphaned[0].payload["mint"], "HeldLong");
    EXPECT_EQ(orphaned[0].payload["reason"], "resync_orphaned");
    const auto added = app_.named("individual-token-update");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].payload["mint"], "AliveUncached");
    // The record as the cache holds it: its own 70 keys and names, no stamp
    // (the radar's 72-key form renames three keys and stamps it).
    EXPECT_EQ(added[0].payload.size(), 70u);
    for (const char* own : {"holder_count", "top_10_holders_ratio", "dev_percentage"}) {
        EXPECT_TRUE(added[0].payload.contains(own)) << own;
    }
    for (const char* radar_only : {"holders", "top10", "dev_pct", "macd_velocity", "timestamp"}) {
        EXPECT_FALSE(added[0].payload.contains(radar_only)) << radar_only;
    }
    EXPECT_TRUE(log.contains("🔧 [RESYNC] Found 1 orphaned and 1 missing entries - fixing..."));
    EXPECT_TRUE(log.contains("✅ [RESYNC] Cache-DB resync completed: 1 orphaned removed, 1 missing added"));
    EXPECT_TRUE(log.contains("✅ [CLEANUP-RESYNC] Cache successfully resynced with DB"));
}

// A trade that opens after the selection but before the deletion keeps its
// token: the deletion itself checks, and nothing is force-closed.
TEST_F(PeriodicCleanupTest, ATradeOpenedBeforeTheDeletionKeepsItsToken) {
    const std::int64_t t = now();
    add_token("LateBuy", t - kHour);
    add_feed_trade("l1", "LateBuy", t - 30 * kMinute, 1.0);
    add_token("Gone", t - kHour);
    add_feed_trade("g1", "Gone", t - 30 * kMinute, 1.0);
    cache_token("LateBuy");
    cache_token("Gone");

    core::LogCapture log;
    const PeriodicRunReport report =
        run_with_a_change_before_the_deletion(log, [&] { add_trade("late", "LateBuy", "open"); });

    EXPECT_THAT(report.selected, ElementsAre("Gone", "LateBuy"));
    EXPECT_THAT(report.removed, ElementsAre("Gone"));
    EXPECT_THAT(report.kept_open, ElementsAre("LateBuy"));
    EXPECT_EQ(stored_tokens("LateBuy"), 1);
    EXPECT_EQ(stored_tokens("Gone"), 0);
    EXPECT_EQ(text("SELECT status FROM trades WHERE id = 'late'"), "open");
    EXPECT_TRUE(log.contains("🔒 [CLEANUP] LateBuy opened a trade before its deletion - KEPT"));
    EXPECT_FALSE(log.contains("Force"));
    const auto removed = app_.named("cache-tokens-removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload["mints"], core::Json::array({"Gone"}));
    // Kept, and back in the cache through the resync (it traded today).
    EXPECT_TRUE(cache::get_cached_token_mem("LateBuy"));
}

// A token chosen as dead that trades again before the deletion runs is
// alive: the deletion itself looks for a feed trade newer than the ones the
// selection saw, keeps such a token with every trade, and removes the rest.
TEST_F(PeriodicCleanupTest, ATokenThatTradesAgainBeforeTheDeletionIsKept) {
    const std::int64_t t = now();
    add_token("Revived", t - kHour);
    add_feed_trade("r1", "Revived", t - 30 * kMinute, 1.0);
    add_token("Gone", t - kHour);
    add_feed_trade("g1", "Gone", t - 30 * kMinute, 1.0);
    cache_token("Revived");
    cache_token("Gone");

    core::LogCapture log;
    const PeriodicRunReport report =
        run_with_a_change_before_the_deletion(log, [&] { add_feed_trade("r2", "Revived", t - 10'000, 1.2); });

    EXPECT_THAT(report.selected, ElementsAre("Gone", "Revived"));
    EXPECT_THAT(report.removed, ElementsAre("Gone"));
    EXPECT_THAT(report.kept_active, ElementsAre("Revived"));
    EXPECT_THAT(report.kept_open, IsEmpty());
    EXPECT_EQ(stored_tokens("Revived"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE mint = 'Revived'"), 2);
    EXPECT_EQ(stored_tokens("Gone"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE mint = 'Gone'"), 0);
    EXPECT_TRUE(log.contains("🔄 [CLEANUP] Revived traded again before its deletion - KEPT"));
    const auto removed = app_.named("cache-tokens-removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload["mints"], core::Json::array({"Gone"}));
    // Back in the cache through the resync: it trades.
    EXPECT_TRUE(cache::get_cached_token_mem("Revived"));
}

TEST_F(PeriodicCleanupTest, GuardsEndARunBeforeAnyTokenIsJudged) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> app_started_ago;  // nothing: never recorded
        bool with_pool;
        bool cached;
        bool stored;
        const char* logged;
        int reloads;
    };
    const Case cases[] = {
        {"running 90 s", 90'000, true, true, true,
         " [CLEANUP] App only running for 1min, need 2min minimum - skipping", 0},
        {"no pool", std::nullopt, false, true, true,
         "❌ [CLEANUP] No database pool available - ABORTING cleanup to protect open trades", 0},
        {"empty cache, tokens stored", std::nullopt, true, false, true,
         "🚨 [CLEANUP] SAFETY ABORT: Cache is empty but DB has 1 tokens - cache may have been cleared accidentally. "
         "Reinitializing cache instead of cleanup.",
         1},
        {"both empty", 120'000, true, false, false, " [CLEANUP] Cache and DB both empty - nothing to clean", 0},
    };
    const std::int64_t t = now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM tokens_metadata; DELETE FROM raw_transactions");
        cache::clear_mem_cache();
        reloads_ = 0;
        if (c.stored) {
            add_token("DeadToken", t - kHour);
            add_feed_trade("x", "DeadToken", t - 30 * kMinute, 1.0);
        }
        if (c.cached) cache_token("DeadToken");
        app_start_ = c.app_started_ago ? std::optional(t - *c.app_started_ago) : std::nullopt;
        with_pool_ = c.with_pool;
        core::LogCapture log;
        const auto report = drive(run_simple_cleanup(services()));
        EXPECT_FALSE(report.examined);
        EXPECT_THAT(report.selected, IsEmpty());
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_EQ(reloads_, c.reloads);
        EXPECT_EQ(stored_tokens("DeadToken"), c.stored ? 1 : 0);
        EXPECT_THAT(app_.named("cache-tokens-removed"), IsEmpty());
    }
}

TEST_F(PeriodicCleanupTest, AFailedDeletionTellsNobody) {
    const std::int64_t t = now();
    add_token("DeadToken", t - kHour);
    add_feed_trade("x", "DeadToken", t - 30 * kMinute, 1.0);
    cache_token("DeadToken");
    // Counting the metadata rows fails on the write worker only.
    on_worker(database_pool::Worker::write,
              [](database::Database& db) {
                  db.connection().exec(
                      "CREATE TEMP VIEW tokens_metadata AS SELECT 1 AS mint WHERE abs(-9223372036854775807 - 1) > 0");
              });
    core::LogCapture log;
    const auto report = drive(run_simple_cleanup(services()));
    EXPECT_THAT(report.selected, ElementsAre("DeadToken"));
    EXPECT_THAT(report.removed, IsEmpty());
    EXPECT_TRUE(log.contains(" [DB-ERROR] Failed to remove tokens from DB: Cleanup by mint list failed: "));
    EXPECT_EQ(stored_tokens("DeadToken"), 1);
    // Already invalidated in the cache; nobody is told and there is no resync.
    EXPECT_FALSE(cache::get_cached_token_mem("DeadToken"));
    EXPECT_THAT(app_.names(), IsEmpty());
    EXPECT_FALSE(log.contains("[CLEANUP-RESYNC]"));
}

// The schedule: nothing for 60 s, then the first run and at once the
// interval's first tick, then one run every 60 s. Only the first start counts.
TEST_F(PeriodicCleanupTest, StartsOnceAndRunsAfterTheDelayThenEveryMinute) {
    with_pool_ = false;  // each run ends at the pool check: enough to count runs
    core::LogCapture log;
    PeriodicCleanup cleanup;
    EXPECT_TRUE(cleanup.start(services()));
    EXPECT_FALSE(cleanup.start(services()));
    EXPECT_TRUE(cleanup.started());
    EXPECT_TRUE(log.contains(" [PERIODIC-CLEANUP]  Already started - ignoring duplicate call"));
    auto runs = [&] {
        int n = 0;
        for (const auto& r : log.records()) n += r.message.find("Starting SIMPLE cleanup with") != std::string::npos;
        return n;
    };
    core::VirtualClock::run_ready(io_);
    clock_.run_for(io_, std::chrono::seconds(59));
    EXPECT_EQ(runs(), 0);
    clock_.run_for(io_, std::chrono::seconds(1));
    EXPECT_EQ(runs(), 2);
    clock_.run_for(io_, std::chrono::seconds(59));
    EXPECT_EQ(runs(), 2);
    clock_.run_for(io_, std::chrono::seconds(1));
    EXPECT_EQ(runs(), 3);
    clock_.run_for(io_, std::chrono::minutes(3));
    EXPECT_EQ(runs(), 6);
    EXPECT_TRUE(log.contains("🔄 [PERIODIC-CLEANUP] Simple cleanup loop started - every 60 seconds"));
}

TEST(PeriodicCleanupStatus, DescribesTheScheduleAndRules) {
    const core::Json status = get_periodic_cleanup_status();
    EXPECT_EQ(status["interval_seconds"], 60);
    EXPECT_EQ(status["startup_delay_seconds"], 60);
    EXPECT_EQ(status["rules"]["simple_rule_1"], "price_change < -50% AND token_age > 2min");
    EXPECT_EQ(status["rules"]["global_rule"], "app_running > 2min (mandatory)");
    EXPECT_TRUE(status["rules"]["simple_rule_2"].is_string());
    EXPECT_TRUE(status["description"].is_string());
    EXPECT_EQ(status["periodic_cleanup_started"], periodic_cleanup().started());
}

}  // namespace
}  // namespace vexarin::services::test
