// The buy attempt tracker: every outcome's hold, checked at the millisecond
// where it ends (the tracker's clock is a number the test sets), the order of
// the holds in the check, and the notices on standard output.
#include "strategy/buy_cooldown.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "strategy_fixture.hpp"
#include "swap/buy_attempts.hpp"

namespace vexarin::strategy {
namespace {

using Kind = BuyAttemptResult::Kind;
using test::ConsoleCapture;

// Step times are offsets from this start, in milliseconds, the unit of the tracker's clock.
constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr std::int64_t kSecond = 1'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

const std::string kMintA = "So11111111111111111111111111111111111111112";  // 12 characters: So1111111111
const std::string kMintB = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";

BuyAttemptResult succeeded() { return {.kind = Kind::success}; }
BuyAttemptResult spread(double percent) { return {.kind = Kind::spread_fail, .spread_percent = percent}; }
BuyAttemptResult rate_limited() { return {.kind = Kind::rate_limited}; }
BuyAttemptResult failed(std::string text) { return {.kind = Kind::error, .error = std::move(text)}; }

// Refusal texts as the scan receives them.
std::string paused(std::int64_t s) {
    // The wait is the remaining time in whole seconds, rounded down. With 1 ms left the text says
    // 0s, yet the buy is still refused.
    return "⏸️  GLOBAL RATE LIMIT - Wait " + std::to_string(s) + "s before any buy attempt";
}
std::string blacklisted(const std::string& reason, std::int64_t h) {
    // Hours are rounded down as well: one second into a 24-hour blacklisting the text already says
    // 23h.
    return "🚫 TOKEN BLACKLISTED: " + reason + " (expires in " + std::to_string(h) + "h)";
}
std::string cooling(std::int64_t s) { return "⏸️  TOKEN RATE LIMITED - Wait " + std::to_string(s) + "s before retry"; }
std::string spacing(std::int64_t s) {
    return "⏸️  COOLDOWN ACTIVE - Wait " + std::to_string(s) + "s before retry (minimum 60s between attempts)";
}
const std::string kAllowed;

// One step of a case, at kT0 + at: a record when `record` is set, else a
// check of `mint` that must answer `expect` (empty: allowed).
struct Step {
    std::int64_t at = 0;
    std::string mint;
    std::optional<BuyAttemptResult> record;
    std::string expect;
};
Step record(std::int64_t at, BuyAttemptResult result, const std::string& mint = kMintA) {
    // The expected text stays empty and is not looked at, because run() goes on to the next step
    // after recording.
    return {at, mint, std::move(result), {}};
}
Step check(std::int64_t at, std::string expect, const std::string& mint = kMintA) {
    return {at, mint, std::nullopt, std::move(expect)};
}

struct HoldCase {
    const char* name;
    std::vector<Step> steps;
};

class BuyAttemptTrackerTest : public ::testing::Test {
protected:
    // The tracker's clock function reads this member through the fixture at each call, so time
    // stands still until a test assigns a new value.
    std::int64_t now_ = kT0;
    BuyAttemptTracker tracker_{[this] { return now_; }};
    ConsoleCapture console_;

    void run(BuyAttemptTracker& tracker, const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            // Each step sets the time outright instead of adding to it, so a case may go
            // backwards. The late rate limit case uses this, recording at 60 s and then at 0.
            now_ = kT0 + step.at;
            if (step.record) {
                tracker.record(step.mint, *step.record);
                continue;
            }
            const auto answer = tracker.check(step.mint);
            // An allowed buy becomes an empty string, so one comparison covers both whether the
            // buy is refused and with which text.
            const std::string got = answer ? std::string() : answer.error();
            EXPECT_EQ(got, step.expect) << "check of " << step.mint.substr(0, 4) << " at +" << step.at << " ms";
        }
    }

    std::size_t lines_with(std::string_view fragment) const {
        std::size_t n = 0;
        for (const auto& line : console_.lines()) n += line.find(fragment) != std::string::npos;
        return n;
    }
};

// A hold includes its start and excludes its end: after an error at 0, 59,999 ms is refused and
// 60,000 ms is allowed. When several holds apply, the global pause is reported before the token's
// cooldown, and a blacklisting or a cooldown before the 60 s spacing. A spread up to 15 % brings a
// cooldown only, one above 15 % and up to 30 % blacklists for 6 h on the third failure, and one
// above 30 % blacklists for 24 h at once.
TEST_F(BuyAttemptTrackerTest, EveryOutcomeHoldsTheTokenUntilItsEndToTheMillisecond) {
    const std::string bonding = "Bonding curve detected (spread 35.00%)";
    // Pause and cooldown are updated differently. The pause keeps its later end: recorded at 60 s
    // it lasts to 180 s, and an entry at 0 does not pull it back, so at 150 s 30 s remain. A
    // cooldown is overwritten: a rate limit at 0 would hold its token to 600 s, but an error at 1
    // s moves the end to 61 s, and at 120 s, when the pause ends, the token is free. A cooldown
    // can also outlast a blacklisting: an error 10 s before the 24 h end leaves 50 s.
    const HoldCase cases[] = {
        {"a fresh tracker holds nothing", {check(0, kAllowed), check(0, kAllowed, kMintB)}},
        {"success: only the 60 s spacing",
         {record(0, succeeded()), check(0, spacing(60)), check(1, spacing(59)), check(59'999, spacing(0)),
          check(60'000, kAllowed)}},
        {"error: a 60 s cooldown, shown before the spacing",
         {record(0, failed("timeout")), check(0, cooling(60)), check(59'999, cooling(0)), check(60'000, kAllowed)}},
        {"spread at 20 %: a 5 min cooldown",
         {record(0, spread(20.0)), check(1, cooling(299)), check(299'999, cooling(0)), check(300'000, kAllowed)}},
        {"spread at exactly 30 %: the 15 % rule, so a cooldown on the first failure",
         {record(0, spread(30.0)), check(0, cooling(300))}},
        {"spread at exactly 30 % for the third time: the 6 h blacklisting",
         {record(0, spread(30.0)), record(10 * kMinute, spread(30.0)), record(20 * kMinute, spread(30.0)),
          check(20 * kMinute, blacklisted("3 consecutive spread fails (avg 30.00%)", 6))}},
        {"spread above 30 %: 24 h blacklisted, and no cooldown behind it",
         {record(0, spread(35.0)), check(kSecond, blacklisted(bonding, 23)), check(24 * kHour - 1, blacklisted(bonding, 0)),
          check(24 * kHour, kAllowed)}},
        {"three spreads at 20 %: two cooldowns, then 6 h blacklisted with the third one's spread",
         {record(0, spread(20.0)), check(0, cooling(300)), record(10 * kMinute, spread(20.0)),
          check(10 * kMinute, cooling(300)), record(20 * kMinute, spread(20.0)),
          check(20 * kMinute + kSecond, blacklisted("3 consecutive spread fails (avg 20.00%)", 5)),
          check(20 * kMinute + 6 * kHour, kAllowed)}},
        {"spread at exactly 15 % never blacklists",
         {record(0, spread(15.0)), record(10 * kMinute, spread(15.0)), record(20 * kMinute, spread(15.0)),
          check(20 * kMinute, cooling(300))}},
        {"success clears the count: the next failure is the first again",
         {record(0, spread(20.0)), record(10 * kMinute, spread(20.0)), record(20 * kMinute, succeeded()),
          record(30 * kMinute, spread(20.0)), check(30 * kMinute, cooling(300))}},
        {"success clears a cooldown",
         {record(0, spread(20.0)), record(10 * kSecond, succeeded()), check(10 * kSecond, spacing(60)),
          check(70 * kSecond, kAllowed)}},
        {"success leaves a blacklisting in force",
         {record(0, spread(35.0)), record(kHour, succeeded()), check(kHour + kMinute, blacklisted(bonding, 22))}},
        {"rate limit: every token paused 120 s, the limited one cooled 600 s",
         {record(0, rate_limited()), check(0, paused(120), kMintB), check(119'999, paused(0), kMintB),
          check(119'999, paused(0)), check(120'000, kAllowed, kMintB), check(120'000, cooling(480)),
          check(600'000, kAllowed)}},
        {"a second rate limit 30 s later moves the pause to 120 s after it",
         {record(0, rate_limited()), record(30 * kSecond, rate_limited(), kMintB),
          check(120'000, paused(30), "other-mint"), check(150'000, kAllowed, "other-mint")}},
        {"a rate limit recorded late never shortens the pause",
         {record(60 * kSecond, rate_limited()), record(0, rate_limited(), kMintB),
          check(150'000, paused(30), "other-mint")}},
        {"a newer cooldown replaces a longer one: an error after a rate limit ends the hold after 60 s",
         {record(0, rate_limited()), record(kSecond, failed("timeout")), check(120'000, kAllowed)}},
        {"a blacklisting that ran out gives way to the cooldown behind it",
         {record(0, spread(35.0)), record(24 * kHour - 10 * kSecond, failed("timeout")),
          check(24 * kHour, cooling(50)), check(24 * kHour + 50 * kSecond, kAllowed)}},
        {"holds belong to their token",
         {record(0, failed("timeout")), record(0, spread(35.0)), check(0, kAllowed, kMintB)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, on the same clock, so that holds and the global pause do
        // not carry over.
        BuyAttemptTracker tracker([this] { return now_; });
        run(tracker, c.steps);
    }
}

TEST_F(BuyAttemptTrackerTest, SpreadFailuresCountUntilASuccessWhateverElseHappens) {
    // Recording does not ask whether a buy is currently allowed, so three failures at the same
    // instant all count. At 12 % they lead to no blacklisting, and the count survives an error and
    // a rate limit until the success sets it to zero. A token without records reads as zero.
    for (int i = 0; i < 3; ++i) tracker_.record(kMintA, spread(12.0));
    EXPECT_EQ(tracker_.spread_failures(kMintA), 3u) << "12 % never blacklists, the count keeps growing";
    tracker_.record(kMintA, failed("timeout"));
    tracker_.record(kMintA, rate_limited());
    EXPECT_EQ(tracker_.spread_failures(kMintA), 3u) << "other failures leave the count";
    tracker_.record(kMintA, succeeded());
    EXPECT_EQ(tracker_.spread_failures(kMintA), 0u);
    EXPECT_EQ(tracker_.spread_failures(kMintB), 0u);
}

TEST_F(BuyAttemptTrackerTest, EachOutcomePrintsItsNotices) {
    struct Case {
        const char* name;
        // Outcomes recorded before the one under test, to build up a failure count or a running
        // pause. The clock does not move between them.
        std::vector<BuyAttemptResult> earlier;
        BuyAttemptResult result;
        std::vector<std::string> lines;
    };
    // The last failure prints either its cooldown or its blacklisting, not both. A second rate
    // limit at the same instant leaves the pause end where it is, so the global notice is not
    // repeated. A line break inside an error text is printed as a backslash and an n, which keeps
    // each notice on one line.
    const Case cases[] = {
        {"success", {}, succeeded(), {"✅ [BUY-SUCCESS] Token So1111111111 purchased - resetting cooldowns"}},
        {"spread cooldown",
         {},
         spread(12.5),
         {"⚠️  [SPREAD-FAIL] Token So1111111111 spread 12.50% - recording failure",
          "⏸️  [COOLDOWN-5M] Token So1111111111 after spread fail"}},
        {"bonding curve",
         {},
         spread(35.0),
         {"⚠️  [SPREAD-FAIL] Token So1111111111 spread 35.00% - recording failure",
          "🚫 [BLACKLIST-24H] Token So1111111111 - Bonding curve (spread 35.00%)"}},
        {"third high spread",
         {spread(20.0), spread(20.0)},
         spread(20.0),
         {"⚠️  [SPREAD-FAIL] Token So1111111111 spread 20.00% - recording failure",
          "🚫 [BLACKLIST-6H] Token So1111111111 - 3 spread fails"}},
        {"rate limit",
         {},
         rate_limited(),
         {"🚨 [RATE-LIMIT-429] Token So1111111111 hit Jupiter rate limit",
          "⏸️  [GLOBAL-COOLDOWN-2M] All buy attempts paused for 2 minutes"}},
        {"rate limit inside a running pause",
         {rate_limited()},
         rate_limited(),
         {"🚨 [RATE-LIMIT-429] Token So1111111111 hit Jupiter rate limit"}},
        {"error", {}, failed("HTTP 500: bad gateway"), {"⚠️  [BUY-ERROR] Token So1111111111: HTTP 500: bad gateway"}},
        {"error text on one line", {}, failed("line one\nline two"), {"⚠️  [BUY-ERROR] Token So1111111111: line one\\nline two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuyAttemptTracker tracker([this] { return now_; });
        for (const auto& earlier : c.earlier) tracker.record(kMintA, earlier);
        // The console capture belongs to the fixture and keeps collecting over all cases, so the
        // lines printed so far are counted and then skipped in the comparison.
        const auto before = console_.lines().size();
        tracker.record(kMintA, c.result);
        const auto lines = console_.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
    }
}

TEST_F(BuyAttemptTrackerTest, ARunOutBlacklistingIsForgottenWithOneNotice) {
    tracker_.record(kMintA, spread(35.0));
    // The first moment at which the blacklisting no longer holds. The first check drops the entry
    // and prints the notice; the second finds nothing left to drop.
    now_ = kT0 + 24 * kHour;
    EXPECT_TRUE(tracker_.check(kMintA));
    EXPECT_TRUE(tracker_.check(kMintA));
    // Counted once without the leading mark and once with it: if both give 1, no second notice
    // exists with a different mark.
    EXPECT_EQ(lines_with("[COOLDOWN-EXPIRED] Token So1111111111 removed from blacklist"), 1u);
    EXPECT_EQ(lines_with("✅ [COOLDOWN-EXPIRED] Token So1111111111 removed from blacklist"), 1u);
    EXPECT_EQ(lines_with("[BUY-SUCCESS]"), 0u) << "checks print nothing else";
}

TEST_F(BuyAttemptTrackerTest, TheTaskFormsAnswerAsTheirSynchronousOnes) {
    // The record has to finish before the check below, since the check must see the cooldown it
    // leaves.
    test::run_now(tracker_.record_attempt(kMintA, failed("timeout")));
    const auto refused = test::run_now(tracker_.can_attempt_buy(kMintA));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), cooling(60));
    EXPECT_TRUE(test::run_now(tracker_.can_attempt_buy(kMintB)));
}

TEST_F(BuyAttemptTrackerTest, TheSwapPathsRecordThroughTheRegisteredTracker) {
    auto tracker = std::make_shared<BuyAttemptTracker>([this] { return now_; });
    // The recorder is registered for the whole process, so the swap code finds it without being
    // handed a tracker.
    swap::set_buy_attempt_recorder(tracker);
    test::run_now(swap::record_buy_attempt(kMintA, rate_limited()));
    // Taken out again before the expectations. The tracker's clock points into this fixture, so
    // leaving it registered would let a later test reach a clock that no longer exists.
    swap::set_buy_attempt_recorder(nullptr);
    // The pause end is an absolute clock value, not a remaining time: the start plus 120 s.
    EXPECT_EQ(tracker->global_pause_until(), kT0 + 120'000);
    // The rate limit was recorded for the other token, so this refusal can come only from the
    // global pause.
    const auto refused = tracker->check(kMintB);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), paused(120));
}

TEST(BuyTracker, IsOneTrackerForTheProcess) {
    // Checked first, because two null pointers would also compare equal below.
    ASSERT_NE(buy_tracker(), nullptr);
    EXPECT_EQ(buy_tracker(), buy_tracker());
}

TEST(Mint12, ShowsTwelveWholeCharacters) {
    const struct {
        std::string mint;
        std::string shown;
    } cases[] = {
        {"So11111111111111111111111111111111111111112", "So1111111111"},
        {"abc", "abc"},
        {"", ""},
        {"123456789012", "123456789012"},
        {"ééééééééééééé", "éééééééééééé"},  // two bytes each: never cut inside one
    };
    // The limit counts characters, not bytes: twelve two-byte letters keep all 24 bytes. Shorter
    // texts, the empty one included, come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(mint12(c.mint), c.shown) << c.mint;
}

}  // namespace
}  // namespace vexarin::strategy
