/*
 * Buys when a token's score crosses up through a threshold and sells when it falls a set
 * percentage below the highest score seen while held. Unlike a stateless rule, each answer depends
 * on earlier calls: one map keeps the position state per mint and another the last score recorded,
 * each behind its own mutex, and the two locks are not held together. enter and exit work on a
 * copy of the state and store it back when it changes. A true enter marks the token as held, which
 * is what lets exit act on it.
 */
#include "strategy/score_strategy.hpp"

#include <cmath>

#include "core/log.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

const core::Logger LOG{"vexarin::strategy::score_strategy"};

}  // namespace

ScoreStrategy::ScoreStrategy(double entry_threshold, double mcap_min_usd, double exit_retrace_pct)
    : entry_threshold_(entry_threshold), mcap_min_usd_(mcap_min_usd), exit_retrace_pct_(exit_retrace_pct) {
    LOG.info("🎯 [SCORE] Strategy initialized - Entry: {}, MCap Min: ${}, Exit Retrace: {}%", num(entry_threshold),
             num(mcap_min_usd), num(exit_retrace_pct));
}

// Returns a copy, so a change has no effect until update_state stores it. The entry threshold is
// set once, when the mint is first seen.
TokenScoreState ScoreStrategy::get_or_init_state(const std::string& mint) {
    std::lock_guard lock(states_mutex_);
    auto [it, inserted] = token_states_.try_emplace(mint);
    if (inserted) it->second.entry_threshold = entry_threshold_;
    return it->second;
}

void ScoreStrategy::update_state(const std::string& mint, const TokenScoreState& state) {
    std::lock_guard lock(states_mutex_);
    token_states_.insert_or_assign(mint, state);
}

// Each call records the score as well as testing it, so asking twice with the same score cannot
// report two crossings. With a threshold of 80, 75 then 85 crosses, and a following 90 does not.
bool ScoreStrategy::did_score_cross_above(const std::string& mint, double score, double threshold) {
    std::optional<double> previous;
    {
        std::lock_guard lock(scores_mutex_);
        auto [it, inserted] = last_scores_.try_emplace(mint, score);
        if (!inserted) previous = std::exchange(it->second, score);
    }
    // With no earlier score to compare, being at or above the threshold counts as a crossing.
    if (!previous) return score >= threshold;
    const bool crossed = *previous < threshold && threshold <= score;
    if (crossed) {
        LOG.info("🎯 [SCORE-CROSS] {} - Score crossed above {}: {} → {}", mint8(mint), num(threshold), num(*previous),
                 num(score));
    }
    return crossed;
}

bool ScoreStrategy::enter(const model::LiveTokenData& token) {
    TokenScoreState state = get_or_init_state(token.mint);
    if (state.in_position) return false;
    const double score = token.comprehensive_score;
    if (score <= 0.0) return false;
    // The checks up to here return before a score is recorded. A token first held back by its
    // market cap is therefore new to the crossing test once it qualifies, and can buy at once on a
    // high enough score.
    if (mcap_min_usd_ > token.current_market_cap) return false;

    double threshold = state.entry_threshold;
    if (state.last_exit_score) {
        // After a sale the bar can rise but never drops under the entry threshold. A last exit at
        // 90 with a retrace of 10 gives 81, which replaces an entry threshold of 70 but not one of
        // 85.
        const double raised = *state.last_exit_score * (1.0 - exit_retrace_pct_ / 100.0);
        if (!std::isnan(raised)) threshold = std::max(state.entry_threshold, raised);
    }
    if (!did_score_cross_above(token.mint, score, threshold)) return false;

    LOG.info("🎯 [SCORE-BUY] {} - BUY SIGNAL! Score: {} crossed above {}, MCap: ${} 🚀", mint8(token.mint),
             fixed(score, 1), fixed(threshold, 1), fixed(token.current_market_cap, 0));
    state.in_position = true;
    // The peak starts at the entry score, so a maximum from an earlier position cannot trigger a
    // sale.
    state.max_score = score;
    state.last_exit_score.reset();
    update_state(token.mint, state);
    return true;
}

ExitDecision ScoreStrategy::exit(const model::LiveTokenData& token) {
    TokenScoreState state = get_or_init_state(token.mint);
    if (!state.in_position) return {};
    const double score = token.comprehensive_score;
    if (score <= 0.0) {
        LOG.warn("🎯 [SCORE-EXIT] {} - No score available, cannot evaluate exit", mint8(token.mint));
        return {};
    }
    {
        std::lock_guard lock(scores_mutex_);
        // Recorded while held so that the next enter compares with the score at the exit. If that
        // score is still above the new threshold, the token must first fall below it and rise
        // again before another buy.
        last_scores_.insert_or_assign(token.mint, score);
    }
    // The peak is raised before the sell line is derived from it, so a new maximum moves the line
    // up in the same call.
    if (score > state.max_score) {
        state.max_score = score;
        update_state(token.mint, state);
        LOG.info("🎯 [SCORE-MAX] {} - New max score: {}", mint8(token.mint), fixed(score, 1));
    }
    const double max = state.max_score;
    // The percentage is taken off the peak: a maximum of 95 with a retrace of 15 gives 80.75, so
    // 80 sells and 81 holds.
    const double sell_threshold = max + max * exit_retrace_pct_ / -100.0;
    // A score exactly on the line holds, and so does a comparison involving NaN.
    if (!(sell_threshold > score)) return {};

    LOG.info("🎯 [SCORE-SELL] {} - SELL SIGNAL! Score: {} < {} (Max: {}, Retrace: {}%) 🔻", mint8(token.mint),
             fixed(score, 1), fixed(sell_threshold, 1), fixed(max, 1), num(exit_retrace_pct_));
    state.in_position = false;
    state.last_exit_score = score;
    update_state(token.mint, state);
    return {true, fmt::format("Score dropped below {}% retrace from max {} (sell threshold: {})",
                              num(exit_retrace_pct_), fixed(max, 1), fixed(sell_threshold, 1))};
}

core::Task<core::Result<bool>> ScoreStrategy::should_enter(const model::LiveTokenData& token, PoolPtr) {
    co_return enter(token);
}

core::Task<core::Result<ExitDecision>> ScoreStrategy::should_exit(const model::LiveTokenData& token, PoolPtr, double,
                                                                   double) {
    co_return exit(token);
}

// Empties both maps one after the other, after which every mint counts as unseen and an open
// position is no longer known to exit.
core::Task<core::Status> ScoreStrategy::cleanup() {
    {
        std::lock_guard lock(states_mutex_);
        token_states_.clear();
    }
    {
        std::lock_guard lock(scores_mutex_);
        last_scores_.clear();
    }
    LOG.info("🎯 [SCORE-CLEANUP] Strategy state cleared");
    co_return core::Status::success();
}

}  // namespace vexarin::strategy
