// ScoreStrategy ("score"): trades on the composite score alone. It buys when
// a token's score crosses up through the entry threshold while its market
// cap is high enough, and sells when the score falls a set percentage below
// the highest score seen since that buy. After a sell the next entry needs
// at least (1 − retrace) × the exit score.
//
// Per-token memory (whether the strategy believes it holds the token, its
// peak score, the last exit score, the previous score) lives in the object
// and goes with it; cleanup() clears it. A buy signal the buy pipeline does
// not carry out still marks the token as held until this strategy's own sell
// signal.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "strategy/strategy_trait.hpp"

namespace vexarin::strategy {

struct TokenScoreState {
    std::optional<double> last_exit_score;  // score at the last sell signal
    double max_score = 0.0;                 // highest score since the last buy signal
    double entry_threshold = 0.0;           // the token's base threshold
    bool in_position = false;

    bool operator==(const TokenScoreState&) const = default;
};

class ScoreStrategy final : public TradingStrategy {
public:
    // Custom parameters "score_entry_threshold", "mcap_min_usd", "exit_retrace_pct".
    static constexpr double DEFAULT_ENTRY_THRESHOLD = 60.0;
    static constexpr double DEFAULT_MCAP_MIN_USD = 10000.0;
    static constexpr double DEFAULT_EXIT_RETRACE_PCT = 10.0;

    ScoreStrategy(double entry_threshold, double mcap_min_usd, double exit_retrace_pct);

    std::string_view name() const override { return "score"; }
    core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) override;
    core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                        double pnl_pct, double peak_pnl_pct) override;
    core::Task<core::Status> cleanup() override;
    // The minimum market cap: checked before the score's crossing, which the
    // strategy remembers, so a refusal by it changes nothing.
    EntryGate entry_gate() const override { return EntryGate{std::nullopt, mcap_min_usd_}; }

    // The mint's state, created with the strategy's threshold on first use.
    TokenScoreState get_or_init_state(const std::string& mint);
    void update_state(const std::string& mint, const TokenScoreState& state);
    // Records `score` as the mint's latest; true when the previous score was
    // below `threshold` and this one reaches it, or, without a previous
    // score, when this one reaches it.
    bool did_score_cross_above(const std::string& mint, double score, double threshold);

    double entry_threshold() const { return entry_threshold_; }
    double mcap_min_usd() const { return mcap_min_usd_; }
    double exit_retrace_pct() const { return exit_retrace_pct_; }

private:
    bool enter(const model::LiveTokenData& token);
    ExitDecision exit(const model::LiveTokenData& token);

    double entry_threshold_;
    double mcap_min_usd_;
    double exit_retrace_pct_;
    // One lock each, never both at once: a read-modify-write of one token
    // spans two lock periods and the last writer wins.
    std::mutex states_mutex_;
    std::unordered_map<std::string, TokenScoreState> token_states_;
    std::mutex scores_mutex_;
    std::unordered_map<std::string, double> last_scores_;
};

}  // namespace vexarin::strategy
