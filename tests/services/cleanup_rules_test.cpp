// The unified cleanup's decision: the nine checks in order, each with its
// reason and its log line, and the rule set's JSON form.
#include "services/cleanup_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"

namespace vexarin::services {
namespace {

// One minute in milliseconds. Table values named `_min` are multiplied by it when the token is
// built; values named `_ms` must already include it.
constexpr std::int64_t kMin = 60'000;
// A fixed "now" passed in as an argument, so every age is exact to the millisecond and no row
// depends on when the test runs.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the decision table. The defaults describe a token that is kept: 30 minutes old,
// traded just now, score 10, no price change, application up for 10 minutes. A row therefore
// states only what it changes, and must name the fields in the order declared here, as designated
// initializers require.
struct Case {
    const char* name;
    // The token, relative to now (minutes ago).
    std::int64_t first_ago_min = 30;
    // In milliseconds so that a row can stop just short of the next minute: 5 min + 59'999 ms
    // still counts as 5m. A negative value puts the last trade after now, which is expected to
    // read as 0m inactive.
    std::int64_t last_ago_ms = 0;
    double score = 10.0;
    double change = 0.0;
    double volume = 0.0;
    // Read together with `last_ago_ms`, this gives the inactivity before the start: 16 min ago
    // with a start 5 min ago makes 11m, over the limit of 10m, while 15 min 59'999 ms makes 10m
    // and is not over it.
    std::int64_t app_start_ago_ms = 10 * kMin;
    CleanupRules rules = default_cleanup_rules();
    // Compared as a whole optional, so an unset reason demands that the token is kept.
    std::optional<std::string> reason;  // nothing: kept
    // A fragment of the line is enough; rows whose full wording is covered elsewhere give only the
    // part that matters.
    std::string logged;
};

// Starts from the struct's own initial values, not from `default_cleanup_rules()`, and changes the
// grace period alone.
CleanupRules with_grace(std::int64_t minutes) {
    CleanupRules r;
    r.app_startup_grace_period_minutes = minutes;
    return r;
}

// Several rows also satisfy a later check with the opposite outcome, which pins the order. The
// first token is 0 minutes old, so check 2 would protect it if it ran before check 1. The margins
// add to the 1m limit: score 7.5 saves a token at 3m, but not at 4m.
TEST(ShouldRemoveToken, AppliesTheNineChecksInOrder) {
    const Case cases[] = {
        // 1: dead before the start, once the application has run 5 minutes.
        {.name = "1 dead before start",
         .first_ago_min = 0,  // not even old enough for check 2
         .last_ago_ms = 16 * kMin,
         .score = 90.0,
         .volume = 1e6,
         .app_start_ago_ms = 5 * kMin,
         .reason = "Already inactive 11m before app start",
         .logged = "💀 Token MintAAAA marked for removal: Already inactive 11m before app start (> 10m) - app running 5m"},
        {.name = "1 not yet: app running 4 min",
         .last_ago_ms = 15 * kMin,
         .app_start_ago_ms = 4 * kMin,
         .reason = "Inactive too long: 15m > 1m",
         .logged = "💀 Token MintAAAA marked for removal: Inactive 15m > 1m"},
        {.name = "1 not yet: 10 min before start",
         .last_ago_ms = 15 * kMin + 59'999,
         .app_start_ago_ms = 5 * kMin,
         .reason = "Inactive too long: 15m > 1m",
         .logged = "Inactive 15m > 1m"},
        // 2: too young, or no usable first trade.
        {.name = "2 young",
         .first_ago_min = 1,
         .last_ago_ms = 10 * kMin,
         .logged = "🛡️ Token MintAAAA protected by age: 1m < 2m"},
        {.name = "2 first trade unknown",
         .first_ago_min = -1,  // 0 below
         .last_ago_ms = 10 * kMin,
         .logged = "🛡️ Token MintAAAA protected by age: 0m < 2m"},
        // 3: start-up grace.
        {.name = "3 grace",
         .last_ago_ms = 10 * kMin,
         .app_start_ago_ms = 3 * kMin,
         .rules = with_grace(5),
         .logged = "🛡️ Token MintAAAA protected by app startup grace: 3m < 5m"},
        // 4: a weak token is judged by 5 minutes of activity only.
        {.name = "4a weak and quiet",
         .last_ago_ms = 6 * kMin,
         .score = 4.9,
         .change = -90.0,
         .reason = "Score too low: 4.9 < 5.0 (inactive 6m)",
         .logged = " 💀 Token MintAAAA marked for removal: Score 4.9 < 5.0 AND inactive 6m"},
        {.name = "4b weak but recent",
         .last_ago_ms = 5 * kMin + 59'999,
         .score = 4.9,
         .change = -90.0,
         .logged = " \uFE0F Token MintAAAA protected despite low score: Recent activity (5m ago)"},
        // 5: price collapse, strictly below the limit.
        {.name = "5 dropped",
         .change = -50.5,
         .reason = "Price drop too severe: -50.5% < -50.0%",
         .logged = "💀 Token MintAAAA marked for removal: Price drop -50.5% < -50.0%"},
        {.name = "5 exactly at the limit stays",
         .last_ago_ms = 30'000,
         .change = -50.0,
         .logged = "✅ Token MintAAAA kept: Score=10.0, Price=-50.0%, Inactive=0m, Age=30m, InactiveBeforeApp=0m"},
        // 6: active enough.
        {.name = "6 strong and active",
         .last_ago_ms = kMin,
         .score = 5.0,
         .logged = "✅ Token MintAAAA kept: Score=5.0, Price=0.0%, Inactive=1m, Age=30m, InactiveBeforeApp=0m"},
        {.name = "6 last trade in the future",
         .last_ago_ms = -5 * kMin,
         .logged = "Inactive=0m"},
        // 7 and 8: a good score buys two minutes, a high volume one.
        {.name = "7 good score",
         .last_ago_ms = 3 * kMin,
         .score = 7.5,
         .logged = "🛡️ Token MintAAAA protected by good score: Inactive 3m but score 7.5"},
        {.name = "7 score 7.0 counts",
         .last_ago_ms = 3 * kMin,
         .score = 7.0,
         .logged = "protected by good score: Inactive 3m but score 7.0"},
        {.name = "8 high volume",
         .last_ago_ms = 2 * kMin,
         .score = 5.0,
         .volume = 60'000.0,
         .logged = "🛡️ Token MintAAAA protected by high volume: Inactive 2m but volume 60000"},
        {.name = "8 volume 50000 is not high",
         .last_ago_ms = 2 * kMin,
         .score = 5.0,
         .volume = 50'000.0,
         .reason = "Inactive too long: 2m > 1m",
         .logged = "Inactive 2m > 1m"},
        // 9: quiet beyond every margin.
        {.name = "9 beyond both margins",
         .last_ago_ms = 4 * kMin,
         .score = 7.5,
         .volume = 60'000.0,
         .reason = "Inactive too long: 4m > 1m",
         .logged = "💀 Token MintAAAA marked for removal: Inactive 4m > 1m"},
        // Non-numbers: not weak, not dropped, no protection.
        {.name = "NaN score and change",
         .last_ago_ms = 3 * kMin,
         .score = kNaN,
         .change = kNaN,
         .volume = 60'000.0,
         .reason = "Inactive too long: 3m > 1m",
         .logged = "Inactive 3m > 1m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::LiveTokenData token;
        token.mint = "MintAAAA1111";
        // A negative age stands for a missing first trade and becomes timestamp 0. Subtracting
        // that from now would give a huge age, yet the row expects 0m and protection by check 2.
        token.first_transaction = c.first_ago_min < 0 ? 0 : kNow - c.first_ago_min * kMin;
        token.last_transaction = kNow - c.last_ago_ms;
        token.comprehensive_score = c.score;
        token.price_change_total = c.change;
        token.total_volume = c.volume;
        // A new capture for each row, created before the call, so the count of one below covers
        // this decision alone.
        core::LogCapture log;
        const auto reason = should_remove_token(token, c.rules, kNow, kNow - c.app_start_ago_ms);
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        // One decision, one line.
        EXPECT_EQ(log.records().size(), 1u);
    }
}

// Score 20 would pass the default minimum of 5 and a -35% change the default limit of -50%, so
// both removals can only come from the changed rules.
TEST(ShouldRemoveToken, ThresholdsComeFromTheRules) {
    model::LiveTokenData token;
    token.mint = "Short";
    token.first_transaction = kNow - 60 * kMin;
    token.last_transaction = kNow - 10 * kMin;
    token.comprehensive_score = 20.0;
    token.price_change_total = -35.0;
    CleanupRules rules;
    rules.min_score_threshold = 25.0;
    rules.max_price_drop_percent = -30.0;
    core::LogCapture log;
    EXPECT_EQ(should_remove_token(token, rules, kNow, kNow - 60 * kMin), "Score too low: 20.0 < 25.0 (inactive 10m)");
    EXPECT_TRUE(log.contains("Token Short marked"));  // a short mint is named whole
    // Lifts the score above 25, so the decision passes check 4 and reaches the price drop.
    token.comprehensive_score = 30.0;
    EXPECT_EQ(should_remove_token(token, rules, kNow, kNow - 60 * kMin), "Price drop too severe: -35.0% < -30.0%");
    // The limit itself is still allowed: 10m of inactivity is not more than 10.
    rules.max_inactive_minutes = 10;
    // Without this the price check would still remove the token before its inactivity is judged.
    token.price_change_total = 0.0;
    EXPECT_EQ(should_remove_token(token, rules, kNow, kNow - 60 * kMin), std::nullopt);
}

TEST(CleanupRules, JsonFormKeepsItsOrderAndKinds) {
    // Compared as text, so key order and number kinds count too: 5.0 must stay a floating-point
    // value and 1 an integer.
    EXPECT_EQ(core::dump_json(cleanup_rules_json(default_cleanup_rules())),
              R"({"cleanup_type":"Periodic","min_score_threshold":5.0,"max_price_drop_percent":-50.0,)"
              R"("max_inactive_minutes":1,"min_age_before_cleanup_minutes":2,"app_startup_grace_period_minutes":0})");
    const CleanupRules start = startup_cleanup_rules();
    EXPECT_EQ(cleanup_rules_json(start)["cleanup_type"], "OnStartup");
    EXPECT_EQ(start.app_startup_grace_period_minutes, 0);
    // Ten times the periodic rules' single minute.
    EXPECT_EQ(start.max_inactive_minutes, 10);
}

}  // namespace
}  // namespace vexarin::services
