/*
 * Drives ScoreStrategy through sequences of scores for one mint and checks its answers, its log
 * lines and the state it keeps. A buy needs the score to cross the entry threshold from below, a
 * sell needs it to fall a set percentage under the peak, and both depend on earlier calls, so the
 * order of steps matters. The tables are replayed by run_steps on a fresh strategy for each case,
 * while the later tests look at the state directly.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "strategy/score_strategy.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

// Comparisons such as < and >= are false for NaN, so a NaN score neither reaches a threshold nor
// counts as having been below one.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One call of a sequence: an entry question or an exit question at a score
// (and market cap), with the answer expected.
struct Step {
    enum Kind { enter, exit } kind;
    double score;
    bool answer;
    // Above the 10000 minimum the strategies here are built with, so the score decides unless a
    // step names its own market cap.
    double market_cap = 20000.0;
};

// Asks about the same mint in each step, so what one step teaches the strategy carries into the
// next. A failed ASSERT leaves only this helper; the calling test goes on.
void run_steps(ScoreStrategy& strategy, const char* name, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        const auto t = token("ScoreMint12345", s.score, s.market_cap);
        if (s.kind == Step::enter) {
            auto answer = run_now(strategy.should_enter(t, nullptr));
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, s.answer) << name << ", step " << i << " (enter at " << s.score << ")";
        } else {
            auto answer = run_now(strategy.should_exit(t, nullptr, 0.0, 0.0));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->sell, s.answer) << name << ", step " << i << " (exit at " << s.score << ")";
        }
    }
}

TEST(ScoreStrategyTest, SequencesOfEntriesAndExits) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Worked through for the sell at 90: the peak of 110 puts the sell threshold at 99, so 90
    // sells and the next entry needs 90 * 0.9 = 81. 85 is refused because no score under 81 came
    // before it; 80 supplies one, and 81 then crosses. In the case one below the minimum, the
    // refused 70 must not count as seen, or the second 70 would be no crossing.
    const Case cases[] = {
        {"first sighting above the threshold buys", {{Step::enter, 70, true}}},
        {"first sighting below, then a crossing onto the threshold",
         {{Step::enter, 55, false}, {Step::enter, 60, true}}},
        {"no second buy while in position", {{Step::enter, 70, true}, {Step::enter, 50, false}, {Step::enter, 90, false}}},
        {"market cap equal to the minimum passes", {{Step::enter, 70, true, 10000.0}}},
        {"market cap one below the minimum", {{Step::enter, 70, false, 9999.0}, {Step::enter, 70, true, 10000.0}}},
        {"no score", {{Step::enter, 0, false}, {Step::enter, -5, false}}},
        {"NaN score never crosses", {{Step::enter, NaN, false}}},
        {"retrace of 10 % from a peak of 80: 72 holds, 71.9 sells",
         {{Step::enter, 80, true}, {Step::exit, 72, false}, {Step::exit, 71.9, true}}},
        {"a new peak raises the sell threshold",
         {{Step::enter, 70, true}, {Step::exit, 100, false}, {Step::exit, 90, false}, {Step::exit, 89.9, true}}},
        {"after a sell at 90 the next entry needs a crossing of 81",
         {{Step::enter, 95, true},
          {Step::exit, 110, false},
          {Step::exit, 90, true},
          {Step::enter, 85, false},
          {Step::enter, 80, false},
          {Step::enter, 81, true}}},
        {"a token never bought never sells", {{Step::exit, 1, false}, {Step::exit, 100, false}}},
        {"no score while in position holds", {{Step::enter, 70, true}, {Step::exit, 0, false}, {Step::exit, NaN, false}}},
    };
    for (const auto& c : cases) {
        // Positions and earlier scores live in the strategy, and the cases share one mint, so each
        // needs its own object.
        ScoreStrategy strategy(60.0, 10000.0, 10.0);
        run_steps(strategy, c.name, c.steps);
    }
}

TEST(ScoreStrategyTest, CrossingNeedsThePreviousScoreBelowTheThreshold) {
    struct Case {
        const char* name;
        std::vector<double> scores;  // earlier scores of the mint, then the one asked about
        bool crossed;
    };
    // A mint without an earlier score counts as coming from below, so a lone 60 crosses. The NaN
    // is remembered as the previous score: 70 after it is refused, though a first 70 would pass.
    const Case cases[] = {
        {"no previous score, at the threshold", {60}, true},
        {"no previous score, below", {59.9}, false},
        {"65 then 70", {65, 70}, false},
        {"55 then exactly 60", {55, 60}, true},
        {"59 then 59.99", {59, 59.99}, false},
        {"NaN then 70", {NaN, 70}, false},
    };
    for (const auto& c : cases) {
        ScoreStrategy strategy(60.0, 10000.0, 10.0);
        // The calls are made for their side effect, recording the score as the previous one.
        // Writing i + 1 < size() leaves out the last score, which is asked about below.
        for (std::size_t i = 0; i + 1 < c.scores.size(); ++i) strategy.did_score_cross_above("m", c.scores[i], 60.0);
        EXPECT_EQ(strategy.did_score_cross_above("m", c.scores.back(), 60.0), c.crossed) << c.name;
    }
}

TEST(ScoreStrategyTest, SignalsAreLoggedAndTheSellCarriesItsReason) {
    // Has to exist before the strategy, whose constructor already writes the first line checked.
    core::LogCapture log;
    ScoreStrategy strategy(60.0, 10000.0, 10.0);
    EXPECT_TRUE(log.contains("🎯 [SCORE] Strategy initialized - Entry: 60, MCap Min: $10000, Exit Retrace: 10%"));
    ASSERT_TRUE(*run_now(strategy.should_enter(token("ScoreMint12345", 80.0, 25000.4), nullptr)));
    EXPECT_TRUE(log.contains("🎯 [SCORE-BUY] ScoreMin - BUY SIGNAL! Score: 80.0 crossed above 60.0, MCap: $25000 🚀"));

    // The token has a market cap of 0 and still sells: the minimum holds for entries only. The
    // threshold is 80 * 0.9 = 72, and 71.9 is under it.
    auto sell = run_now(strategy.should_exit(token("ScoreMint12345", 71.9), nullptr, -50.0, 10.0));
    ASSERT_TRUE(sell);
    EXPECT_TRUE(sell->sell);
    EXPECT_EQ(sell->reason, "Score dropped below 10% retrace from max 80.0 (sell threshold: 72.0)");
    EXPECT_TRUE(log.contains("🎯 [SCORE-SELL] ScoreMin - SELL SIGNAL! Score: 71.9 < 72.0 (Max: 80.0, Retrace: 10%) 🔻"));

    const auto state = strategy.get_or_init_state("ScoreMint12345");
    EXPECT_FALSE(state.in_position);
    EXPECT_EQ(state.last_exit_score, 71.9);
    // The sale ends the position but leaves the peak and the entry threshold of 60 in the state;
    // the exit score is noted beside them.
    EXPECT_EQ(state.max_score, 80.0);
    EXPECT_EQ(state.entry_threshold, 60.0);
}

TEST(ScoreStrategyTest, CleanupForgetsEveryToken) {
    ScoreStrategy strategy(60.0, 10000.0, 10.0);
    // The second 70 is refused here, which makes the same score buying again after the cleanup a
    // proof that the position and the earlier score are gone.
    run_steps(strategy, "before cleanup", {{Step::enter, 70, true}, {Step::enter, 70, false}});
    ASSERT_TRUE(run_now(strategy.cleanup()));
    EXPECT_EQ(strategy.get_or_init_state("ScoreMint12345"), (TokenScoreState{std::nullopt, 0.0, 60.0, false}));
    run_steps(strategy, "after cleanup", {{Step::enter, 70, true}});
}

}  // namespace
}  // namespace vexarin::strategy::test
