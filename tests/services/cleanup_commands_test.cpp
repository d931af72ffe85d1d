// The cleanup commands through the router: their arguments, answers and
// texts; the unified cleanup's walk of the cache; the preview's rules.
#include "services/cleanup_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cache/mem_cache_keys.hpp"
#include "core/log.hpp"
#include "database/kept_token_stats.hpp"
#include "database_pool/worker_blocker.hpp"
#include "services/cleanup_fixture.hpp"
#include "services/cleanup_preview.hpp"
#include "services/periodic_cleanup.hpp"
#include "services/unified_cleanup.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"

namespace vexarin::services::test {
namespace {

using core::Json;
using ::testing::HasSubstr;

class CleanupCommandsTest : public CleanupTest {
protected:
    void SetUp() override {
        CleanupTest::SetUp();
        if (HasFatalFailure()) return;
        register_cleanup_commands(router_, services());
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    Json answer(std::string command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        // No command here waits on time: virtual time stays put, so that
        // the tokens' ages stay what the test made them.
        auto reply = testing::run_command(router_, io_, std::move(request));
        core::VirtualClock::run_ready(io_);
        return testing::reply_json(reply);
    }

    // A cached token that traded `quiet_min` minutes ago, first 30 min ago.
    void cache_live(const std::string& mint, double score, std::int64_t quiet_min, double change = 0.0) {
        model::LiveTokenData t;
        t.mint = mint;
        t.comprehensive_score = score;
        t.price_change_total = change;
        t.first_transaction = now() - 30 * kMinute;
        t.last_transaction = now() - quiet_min * kMinute;
        cache::insert_cached_token_mem(mint, t);
    }

    shell::CommandRouter router_{io_.get_executor()};
};

TEST_F(CleanupCommandsTest, StatusAndAutomaticStart) {
    const Json before = answer("get_cleanup_status");
    EXPECT_EQ(before["periodic_cleanup_started"], false);
    EXPECT_EQ(before["interval_seconds"], 60);
    core::LogCapture log;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answer("start_automatic_cleanup"),
                  "Aggressive periodic cleanup system started - runs every 60 seconds after 60s delay");
    }
    EXPECT_TRUE(log.contains(" [PERIODIC-CLEANUP]  Already started - ignoring duplicate call"));
    EXPECT_EQ(answer("get_cleanup_status")["periodic_cleanup_started"], true);
}

TEST_F(CleanupCommandsTest, UnifiedCleanupRemovesDeadCachedTokensOnly) {
    app_start_ = now() - 60 * kMinute;
    cache_live("DeadWeak", 3.0, 6);
    cache_live("DeadQuiet", 20.0, 10);
    cache_live("Alive", 20.0, 0);
    cache_live("HeldOpen", 3.0, 30);
    add_token("HeldOpen", now() - kHour);
    add_trade("held", "HeldOpen", "open");
    add_token("DeadQuiet", now() - kHour);
    // Listed but no longer cached: counted nowhere.
    cache::insert_cached_token_mem("Evicted", cache::test::token_with_score("Evicted", 1.0));
    (void)cache::invalidate_token_cache("Evicted");

    core::LogCapture log;
    const Json got = answer("unified_cleanup");
    EXPECT_EQ(got["tokens_removed"], 2);
    EXPECT_EQ(got["tokens_kept"], 2);
    Json reasons = got["removal_reasons"];
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, Json::parse(R"j([["DeadQuiet","Inactive too long: 10m > 1m"],)j"
                                   R"j(["DeadWeak","Score too low: 3.0 < 5.0 (inactive 6m)"]])j"));
    EXPECT_TRUE(got["execution_time_ms"].is_number_unsigned());
    // Removed from the cache and its list; the store is untouched.
    EXPECT_FALSE(cache::get_cached_token_mem("DeadWeak"));
    EXPECT_FALSE(cache::get_cached_token_mem("DeadQuiet"));
    EXPECT_TRUE(cache::get_cached_token_mem("HeldOpen"));
    EXPECT_TRUE(cache::get_cached_token_mem("Alive"));
    const auto listed = cache::listed_mints();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "DeadWeak"), 0);
    EXPECT_EQ(stored_tokens("DeadQuiet"), 1);
    EXPECT_TRUE(app_.names().empty());
    EXPECT_TRUE(log.contains("🔒 [UNIFIED-CLEANUP] HeldOpen has open trades - PROTECTED from cleanup"));
    EXPECT_TRUE(log.contains("🗑️ Removed token DeadWeak from cache: Score too low: 3.0 < 5.0 (inactive 6m)"));
    EXPECT_TRUE(log.contains("Unified cleanup completed: 2 removed, 2 kept"));
    EXPECT_TRUE(log.contains("📄 last_activity.txt not found, using current time"));
}

// The walk awaits the store between judging a token and removing it: a token
// whose cached record shows a trade newer than the judged one by then has
// traded again and stays in the cache.
TEST_F(CleanupCommandsTest, UnifiedCleanupKeepsATokenThatTradedAgainAfterItsJudgement) {
    app_start_ = now() - 60 * kMinute;
    const std::vector<std::string> mints = {"AlphaDead", "BravoDead", "CharlieDead"};
    for (const auto& mint : mints) cache_live(mint, 20.0, 10);

    core::LogCapture log;
    // The read worker is held twice: first until the walk has asked about its
    // first token, then, right behind that question, by a gate, so the walk's
    // question about its second token waits however fast the worker is.
    database_pool::test::WorkerBlocker held(*pool_, database_pool::Worker::read);
    auto outcome = core::test::spawn(io_, unified_cleanup(default_cleanup_rules(), services()));
    while (pool_->queued(database_pool::Worker::read) == 0) {
        io_.restart();
        ASSERT_GT(io_.run_one(), 0u);
    }
    database_pool::test::WorkerBlocker gate(*pool_, database_pool::Worker::read,
                                            database_pool::test::WorkerBlocker::Queued{});
    held.release();
    // Step until the first judgement; the walk then waits on the store for
    // the next token and cannot reach the removals before the gate opens.
    std::string first;
    while (first.empty()) {
        io_.restart();
        ASSERT_GT(io_.run_one(), 0u);
        for (const auto& r : log.records()) {
            if (r.message.find("marked for removal") == std::string::npos) continue;
            for (const auto& mint : mints) {
                if (r.message.find(mint.substr(0, 8)) != std::string::npos) first = mint;
            }
        }
    }
    // The radar records a fresh trade of it.
    auto revived = *cache::get_cached_token_mem(first);
    revived.last_transaction = now() - 10'000;
    cache::insert_cached_token_mem(first, revived);
    gate.release();
    while (!outcome->finished()) {
        io_.restart();
        io_.run_one();
    }
    ASSERT_TRUE(outcome->value);
    const auto& result = *outcome->value;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->tokens_removed, 2u);
    EXPECT_EQ(result->tokens_kept, 1u);
    for (const auto& mint : mints) {
        SCOPED_TRACE(mint);
        EXPECT_EQ(cache::get_cached_token_mem(mint).has_value(), mint == first);
    }
    EXPECT_TRUE(log.contains(fmt::format("🔄 [UNIFIED-CLEANUP] {} traded again before its removal - KEPT",
                                         first.substr(0, 8))));
}

// At start the cache holds what the store held: only what died well before
// the start goes.
TEST_F(CleanupCommandsTest, StartupCleanupDropsTokensDeadBeforeTheStart) {
    app_start_ = now();
    cache_live("LongDead", 20.0, 30);
    cache_live("BrieflyQuiet", 20.0, 5);
    core::LogCapture log;
    const auto result = drive(run_startup_cache_cleanup(services()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->rules_used, startup_cleanup_rules());
    ASSERT_EQ(result->removal_reasons.size(), 1u);
    EXPECT_EQ(result->removal_reasons[0], (std::pair<std::string, std::string>{"LongDead", "Inactive too long: 30m > 10m"}));
    EXPECT_TRUE(cache::get_cached_token_mem("BrieflyQuiet"));
    EXPECT_TRUE(log.contains("🧹 [CLEANUP] Type: OnStartup, Now: "));
}

TEST_F(CleanupCommandsTest, UnifiedCleanupArgumentsAndFailures) {
    // Defaults, in the result's own order.
    const Json defaults = answer("unified_cleanup");
    EXPECT_EQ(defaults["tokens_removed"], 0);
    EXPECT_EQ(defaults["removal_reasons"], Json::array());
    const Json& rules = defaults["rules_used"];
    EXPECT_EQ(rules["cleanup_type"], "Periodic");
    EXPECT_EQ(rules["min_score_threshold"], 5.0);
    EXPECT_EQ(rules["max_price_drop_percent"], -50.0);
    EXPECT_EQ(rules["max_inactive_minutes"], 1);
    EXPECT_EQ(rules["min_age_before_cleanup_minutes"], 2);
    EXPECT_EQ(rules["app_startup_grace_period_minutes"], 0);

    const Json given = answer("unified_cleanup", {{"minScore", 25}, {"maxPriceDrop", -30}, {"maxInactiveMinutes", 3},
                                                  {"minAgeMinutes", nullptr}});
    EXPECT_EQ(given["rules_used"]["min_score_threshold"], 25.0);
    EXPECT_EQ(given["rules_used"]["max_price_drop_percent"], -30.0);
    EXPECT_EQ(given["rules_used"]["max_inactive_minutes"], 3);
    EXPECT_EQ(given["rules_used"]["min_age_before_cleanup_minutes"], 2);

    EXPECT_THAT(answer("unified_cleanup", {{"maxInactiveMinutes", 1.5}}).get<std::string>(),
                HasSubstr("invalid args `maxInactiveMinutes` for command `unified_cleanup`"));
    EXPECT_THAT(answer("unified_cleanup", {{"minScore", "high"}}).get<std::string>(),
                HasSubstr("invalid args `minScore`"));

    cache_live("Dead", 3.0, 60);
    with_pool_ = false;
    EXPECT_EQ(answer("unified_cleanup"), "error: ❌ No database pool available - ABORTING cleanup to protect open trades");
    EXPECT_TRUE(cache::get_cached_token_mem("Dead"));
}

TEST_F(CleanupCommandsTest, LastActivityFileIsReadOrReplacedByNow) {
    struct Case {
        std::optional<std::string> content;
        std::string logged;
    };
    const Case cases[] = {
        {std::nullopt, "📄 last_activity.txt not found, using current time"},
        {" 1765000000123\n", "📖 Read last activity time: 1765000000123"},
        {"", "📄 Invalid timestamp in last_activity.txt, using current time"},
        {"soon", "📄 Invalid timestamp in last_activity.txt, using current time"},
    };
    const auto file = home_.path() / "last_activity.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        std::filesystem::remove(file);
        if (c.content) std::ofstream(file) << *c.content;
        core::LogCapture log;
        const auto ms = drive(get_last_activity_time(services()));
        ASSERT_TRUE(ms);
        EXPECT_EQ(*ms, c.content && c.logged.starts_with("📖") ? 1765000000123 : now());
        EXPECT_TRUE(log.contains(c.logged));
    }
}

TEST_F(CleanupCommandsTest, CleanOldDataDeletesOldTradesOutsideTheNewestTokens) {
    const std::int64_t t = now();
    add_token("OldToken", t - 10 * kHour);
    add_token("NewToken", t - kHour);
    add_feed_trade("o1", "OldToken", t - 5 * kHour, 1.0);
    add_feed_trade("o2", "OldToken", t - 30 * kMinute, 1.0);
    add_feed_trade("n1", "NewToken", t - 5 * kHour, 1.0);

    const Json args = {{"maxRetentionHours", 2}, {"maxTokens", 1}, {"minTransactions", 0}, {"minAgeHours", 0}};
    EXPECT_EQ(core::dump_json(answer("clean_old_data", args)), R"({"removed_tokens":0,"removed_transactions":1})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature = 'o1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata"), 2);
}

TEST_F(CleanupCommandsTest, CleanOldDataRefusals) {
    auto args = [](Json hours) {
        return Json{{"maxRetentionHours", hours}, {"maxTokens", 0}, {"minTransactions", 0}, {"minAgeHours", 0}};
    };
    add_feed_trade("x", "Orphan", now() - 5 * kHour, 1.0);
    EXPECT_EQ(answer("clean_old_data", args(-1)), "error: Invalid maxRetentionHours: -1 (must be between 0 and 1000000)");
    EXPECT_EQ(answer("clean_old_data", args(1'000'001)),
              "error: Invalid maxRetentionHours: 1000001 (must be between 0 and 1000000)");
    EXPECT_THAT(answer("clean_old_data", args(1.5)).get<std::string>(), HasSubstr("invalid args `maxRetentionHours`"));
    EXPECT_THAT(answer("clean_old_data", {{"maxRetentionHours", 1}, {"maxTokens", 0}, {"minTransactions", 0}})
                    .get<std::string>(),
                HasSubstr("minAgeHours"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 1);
    with_pool_ = false;
    EXPECT_EQ(answer("clean_old_data", args(1)), "error: App not initialized");
    with_pool_ = true;
    EXPECT_EQ(answer("clean_old_data", args(1'000'000))["removed_transactions"], 0);
    EXPECT_EQ(answer("clean_old_data", args(0))["removed_transactions"], 1);
}

// Once the deletion has committed the command answers success, so that the
// front end never retries a deletion that happened.
TEST_F(CleanupCommandsTest, CleanOldDataAnswersSuccessOnceTheDeletionCommitted) {
    const std::int64_t t = now();
    add_token("Tok", t - kHour);
    add_feed_trade("old", "Tok", t - 5 * kHour, 1.0);
    add_feed_trade("new", "Tok", t - kMinute, 1.0);
    // The writer keeps the counts; the stamp they are checked against fails
    // to read as soon as fewer than two trades are stored.
    on_worker(database_pool::Worker::write, [](database::Database& db) {
        ASSERT_TRUE(database::kept_token_stats(db).ok());
        auto& c = db.connection();
        const auto schema = c.execAndGet("PRAGMA main.schema_version").getInt64();
        const auto data = c.execAndGet("PRAGMA main.data_version").getInt64();
        c.exec("DROP TABLE temp.kept_stamp");
        c.exec(fmt::format("CREATE TEMP VIEW kept_stamp AS SELECT CASE WHEN (SELECT COUNT(*) FROM main.raw_transactions) "
                           "< 2 THEN abs(-9223372036854775807 - 1) ELSE {} END AS schema_version, {} AS data_version",
                           schema, data));
    });
    core::LogCapture log;
    const Json got =
        answer("clean_old_data", {{"maxRetentionHours", 2}, {"maxTokens", 0}, {"minTransactions", 0}, {"minAgeHours", 0}});
    EXPECT_EQ(got["removed_tokens"], 0);
    EXPECT_EQ(got["removed_transactions"], 1);
    EXPECT_THAT(got["warning"].get<std::string>(),
                HasSubstr("Old data was deleted, but the counts afterwards could not be read: "));
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 1);
    EXPECT_TRUE(log.contains("Old data deleted (1 transactions) but the counts afterwards could not be read"));
}

TEST(CleanupPreview, MatchesByItsOwnThreeRules) {
    constexpr std::int64_t kNow = 1'800'000'000'000;
    constexpr std::int64_t kMin = 60'000;
    struct Case {
        const char* name;
        double score;
        double change;
        std::int64_t quiet_ms;
        const char* reason;  // nullptr: no match
    };
    const Case cases[] = {
        {"future trade", 1.0, -99.0, -kMin, nullptr},
        {"just now", 1.0, -99.0, 0, nullptr},
        {"weak 10:59", 14.9, 0.0, 659'999, nullptr},
        {"weak 11:00", 14.9, 0.0, 660'000, "Low score + inactive"},
        {"drop 6 min", 50.0, -61.0, 6 * kMin, "Heavy price drop"},
        {"drop 5:59", 50.0, -61.0, 6 * kMin - 1'000, nullptr},
        {"drop exactly -60", 50.0, -60.0, 46 * kMin, "Long inactivity"},
        {"long quiet but weak", 14.0, 0.0, 46 * kMin, "Low score + inactive"},
        {"45 min is not long", 50.0, 0.0, 45 * kMin + 59'000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::LiveTokenData t;
        t.mint = "PreviewMint123";
        t.comprehensive_score = c.score;
        t.price_change_total = c.change;
        t.last_transaction = kNow - c.quiet_ms;
        const auto entry = preview_entry(t, kNow);
        ASSERT_EQ(entry.has_value(), c.reason != nullptr);
        if (!entry) continue;
        EXPECT_EQ((*entry)["reason"], c.reason);
        EXPECT_EQ((*entry)["mint"], "PreviewM");
        EXPECT_EQ((*entry)["symbol"], nullptr);
        EXPECT_EQ((*entry)["minutes_inactive"], c.quiet_ms / kMin);
    }
}

TEST_F(CleanupCommandsTest, PreviewChangesNothing) {
    const Json empty = answer("get_cleanup_preview");
    EXPECT_EQ(empty["cache_analysis"], Json::parse(R"({"removal_count":0,"tokens_to_remove":[],"total_cached":0})"));
    EXPECT_EQ(empty["db_preview"], Json::array());
    EXPECT_TRUE(empty["timestamp"].is_number_integer());

    cache_live("DeadWeak", 3.0, 20);
    cache_live("Alive", 50.0, 0);
    const Json got = answer("get_cleanup_preview");
    EXPECT_EQ(got["cache_analysis"]["total_cached"], 2);
    EXPECT_EQ(got["cache_analysis"]["removal_count"], 1) << got.dump();
    EXPECT_EQ(got["cache_analysis"]["tokens_to_remove"][0]["mint"], "DeadWeak");
    EXPECT_TRUE(cache::get_cached_token_mem("DeadWeak"));

    with_pool_ = false;
    EXPECT_EQ(answer("get_cleanup_preview")["db_preview"], nullptr);
}

}  // namespace
}  // namespace vexarin::services::test
