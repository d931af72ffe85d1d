// The three strategies that decide from the token's live record alone, with
// no database access and no memory between calls:
//   RsiStrategy ("rsi"): buys when the RSI of the last candle climbs back
//     through 30; sells when the close crosses below the Bollinger middle
//     band, or the RSI falls back through 70 or 90.
//   MomentumStrategy ("momentum"): buys on a high score with high momentum;
//     sells when momentum fades.
//   ScalpingStrategy ("scalping"): buys on a score level; sells at a fixed
//     profit target or a fixed loss.
// Their diagnostic lines go to standard output. A comparison with a value
// that is not a number is false, so NaN never buys and never sells.
#pragma once

#include "strategy/strategy_trait.hpp"

namespace vexarin::model {
struct StrategyParameters;
}

namespace vexarin::strategy {

class RsiStrategy final : public TradingStrategy {
public:
    static constexpr double OVERSOLD = 30.0;
    static constexpr double OVERBOUGHT = 70.0;
    static constexpr double EXTREME_OVERBOUGHT = 90.0;

    // Custom "min_market_cap" (10000 when absent). "rsi_buy_threshold" and
    // "rsi_sell_threshold" are stored with the strategy but the levels above
    // are fixed.
    explicit RsiStrategy(const model::StrategyParameters& params);

    std::string_view name() const override { return "rsi"; }
    core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) override;
    core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                        double pnl_pct, double peak_pnl_pct) override;

    bool enter(const model::LiveTokenData& token) const;
    ExitDecision exit(const model::LiveTokenData& token) const;
    double min_market_cap() const { return min_market_cap_; }
    // The minimum market cap, checked before any line is printed.
    EntryGate entry_gate() const override { return EntryGate{std::nullopt, min_market_cap_}; }

private:
    double min_market_cap_;
};

class MomentumStrategy final : public TradingStrategy {
public:
    // entry_threshold; custom "momentum_threshold" (50) and "exit_momentum_threshold" (5).
    explicit MomentumStrategy(const model::StrategyParameters& params);

    std::string_view name() const override { return "momentum"; }
    core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) override;
    core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                        double pnl_pct, double peak_pnl_pct) override;

    bool enter(const model::LiveTokenData& token) const;
    ExitDecision exit(const model::LiveTokenData& token) const;
    double entry_threshold() const { return entry_threshold_; }
    double momentum_threshold() const { return momentum_threshold_; }
    double exit_momentum_threshold() const { return exit_momentum_threshold_; }
    // The entry threshold (a buy needs the score at it or above).
    EntryGate entry_gate() const override { return EntryGate{entry_threshold_, std::nullopt}; }

private:
    double entry_threshold_;
    double momentum_threshold_;
    double exit_momentum_threshold_;
};

class ScalpingStrategy final : public TradingStrategy {
public:
    // Custom "scalp_score_threshold" (45), "quick_profit_target" (8 %) and
    // "rapid_exit_loss_threshold" (5 %); "max_hold_minutes" is stored but unused.
    explicit ScalpingStrategy(const model::StrategyParameters& params);

    std::string_view name() const override { return "scalping"; }
    core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) override;
    core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                        double pnl_pct, double peak_pnl_pct) override;

    bool enter(const model::LiveTokenData& token) const;
    ExitDecision exit(double pnl_pct) const;
    double scalp_score_threshold() const { return scalp_score_threshold_; }
    double quick_profit_target() const { return quick_profit_target_; }
    double rapid_exit_loss_threshold() const { return rapid_exit_loss_threshold_; }
    // The score threshold (a buy needs the score at it or above).
    EntryGate entry_gate() const override { return EntryGate{scalp_score_threshold_, std::nullopt}; }

private:
    double scalp_score_threshold_;
    double quick_profit_target_;
    double rapid_exit_loss_threshold_;
};

}  // namespace vexarin::strategy
