/*
 * Turns one token record into a buy or sell answer under three independent rule sets: RSI
 * crossings, momentum levels, and a score entry with profit and loss exits. In each strategy the
 * constructor fixes the thresholds, the plain enter and exit methods hold the whole decision, and
 * the should_enter and should_exit coroutines pass it on without awaiting anything. The object is
 * not written to after construction, so calls may come in any order and an exit does not depend on
 * an earlier enter. The pool goes unused, and only the scalping exit looks at the profit figure
 * handed in.
 */
#include "strategy/live_record_strategies.hpp"

#include <fmt/format.h>

#include "model/trading_config.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

// An absent series and an empty one both give 0, so callers need one check before they dereference
// the optional.
template <typename Series>
std::size_t length(const std::optional<Series>& series) {
    return series ? series->size() : 0;
}

}  // namespace

// ---- RSI ---------------------------------------------------------------------

RsiStrategy::RsiStrategy(const model::StrategyParameters& params)
    : min_market_cap_(custom_number(params.custom_params, "min_market_cap", 10000.0)) {}

// Looks for an upward crossing between the last two RSI values, not for a level, so a token that
// stays above 30 gives one signal and no more until it dips again.
bool RsiStrategy::enter(const model::LiveTokenData& token) const {
    const auto m8 = mint8(token.mint);
    // Comes before the data checks so that small tokens are turned away without printing a line. A
    // market cap equal to the minimum passes.
    if (min_market_cap_ > token.current_market_cap) return false;
    const char* missing = nullptr;
    if (length(token.rsi_history) == 0) {
        missing = "RSI";
    } else if (length(token.bollinger_history) == 0) {
        missing = "Bollinger";
    } else if (length(token.ohlcv_history) == 0) {
        missing = "OHLCV";
    }
    // Names just the first series found missing, in the order RSI, Bollinger, OHLCV. Passing this
    // point is what makes the dereferences below valid.
    if (missing) {
        console_line("❌ [RSI] BLOCKED - No {} history array for {} - refusing to trade without complete data",
                   missing, m8);
        return false;
    }
    const auto& rsi = *token.rsi_history;
    // The size check also keeps the size() - 2 index below from wrapping around, as the sizes are
    // unsigned.
    if (rsi.size() < 3) {
        console_line("❌ [RSI-SIMPLE] Not enough RSI data ({} < 3) for {}", rsi.size(), m8);
        return false;
    }
    if (token.bollinger_history->size() < 3) {
        console_line("❌ [RSI-SIMPLE] Not enough Bollinger data ({} < 3) for {}", token.bollinger_history->size(), m8);
        return false;
    }
    const double r2 = rsi[rsi.size() - 2];
    const double r1 = rsi[rsi.size() - 1];
    // The lower side is strict and the upper side is not: 28 then 30 buys, while 30 then 35 does
    // not, because the first value was no longer oversold.
    const bool buy = r2 < OVERSOLD && r1 >= OVERSOLD;
    console_line("[RSI-SIMPLE] {} Decision for {} - Total RSI: {}, Candle -2: {}, Candle -1 (LAST CLOSED): {} | mcap: {} "
               "SOL | BUY: {}",
               buy ? "✅" : "❌", m8, rsi.size(), fixed(r2, 2), fixed(r1, 2), fixed(token.current_market_cap, 2), buy);
    return buy;
}

// Short or absent history means hold, without a printed line. Otherwise the sell rules are tried
// in order and the first match supplies the reason.
ExitDecision RsiStrategy::exit(const model::LiveTokenData& token) const {
    if (length(token.rsi_history) < 3 || length(token.bollinger_history) < 3 || length(token.ohlcv_history) < 3) {
        return {};
    }
    const auto& rsi = *token.rsi_history;
    const auto& bands = *token.bollinger_history;
    const auto& candles = *token.ohlcv_history;
    // Each series is indexed from its own end, so the comparison of close and band holds only if
    // all three end on the same candle.
    const double c2 = candles[candles.size() - 2].close;
    const double c1 = candles[candles.size() - 1].close;
    const double m2 = bands[bands.size() - 2][1];
    const double m1 = bands[bands.size() - 1][1];
    const double r2 = rsi[rsi.size() - 2];
    const double r1 = rsi[rsi.size() - 1];

    std::string reason;
    // Each close is compared with the band of its own candle. Closes of 1.05 then 0.98 against
    // middles of 1.00 then 1.01 sell; a last close exactly on the band does not.
    if (c2 > m2 && c1 < m1) {
        reason = fmt::format(
            "Price crossed below Bollinger middle band (Candle -2: {} > BB {}, Candle -1 LAST CLOSED: {} < BB {})",
            fixed(c2, 8), fixed(m2, 8), fixed(c1, 8), fixed(m1, 8));
    } else if (r2 > OVERBOUGHT && r1 < OVERBOUGHT) {
        // A fall from 95 to 65 passes both RSI levels and is reported here, as this test comes
        // first.
        reason = fmt::format("RSI crossed below 70 (Candle -2: {}, Candle -1 LAST CLOSED: {})", fixed(r2, 2),
                             fixed(r1, 2));
    } else if (r2 > EXTREME_OVERBOUGHT && r1 < EXTREME_OVERBOUGHT) {
        // Reached for drops that stay at 70 or above, such as 92 then 85.
        reason = fmt::format("RSI crossed below 90 (extreme overbought, Candle -2: {}, Candle -1 LAST CLOSED: {})",
                             fixed(r2, 2), fixed(r1, 2));
    } else {
        return {};
    }
    // The line is printed before the reason is moved into the result, since the string must not be
    // read after that.
    console_line("🚨 [RSI-SIMPLE] SELL - {} - {}", reason, mint8(token.mint));
    return {true, std::move(reason)};
}

core::Task<core::Result<bool>> RsiStrategy::should_enter(const model::LiveTokenData& token, PoolPtr) {
    co_return enter(token);
}

core::Task<core::Result<ExitDecision>> RsiStrategy::should_exit(const model::LiveTokenData& token, PoolPtr, double,
                                                                 double) {
    co_return exit(token);
}

// ---- momentum ----------------------------------------------------------------

MomentumStrategy::MomentumStrategy(const model::StrategyParameters& params)
    : entry_threshold_(params.entry_threshold),
      momentum_threshold_(custom_number(params.custom_params, "momentum_threshold", 50.0)),
      exit_momentum_threshold_(custom_number(params.custom_params, "exit_momentum_threshold", 5.0)) {}

// Both conditions are levels and both bounds count as met, so the answer stays true on every call
// while the two scores hold up.
bool MomentumStrategy::enter(const model::LiveTokenData& token) const {
    const bool buy =
        token.comprehensive_score >= entry_threshold_ && token.momentum_score >= momentum_threshold_;
    if (buy) {
        console_line("✅ MOMENTUM BUY signal for {} - score: {} >= {}, momentum: {} >= {}", token.mint,
                   fixed(token.comprehensive_score, 2), fixed(entry_threshold_, 2), fixed(token.momentum_score, 2),
                   fixed(momentum_threshold_, 2));
    }
    return buy;
}

ExitDecision MomentumStrategy::exit(const model::LiveTokenData& token) const {
    if (token.momentum_score < exit_momentum_threshold_) {
        return {true, fmt::format("Momentum drop: {} < {}", fixed(token.momentum_score, 2),
                                  fixed(exit_momentum_threshold_, 2))};
    }
    return {};
}

core::Task<core::Result<bool>> MomentumStrategy::should_enter(const model::LiveTokenData& token, PoolPtr) {
    co_return enter(token);
}

core::Task<core::Result<ExitDecision>> MomentumStrategy::should_exit(const model::LiveTokenData& token, PoolPtr,
                                                                      double, double) {
    co_return exit(token);
}

// ---- scalping ----------------------------------------------------------------

ScalpingStrategy::ScalpingStrategy(const model::StrategyParameters& params)
    : scalp_score_threshold_(custom_number(params.custom_params, "scalp_score_threshold", 45.0)),
      quick_profit_target_(custom_number(params.custom_params, "quick_profit_target", 8.0)),
      rapid_exit_loss_threshold_(custom_number(params.custom_params, "rapid_exit_loss_threshold", 5.0)) {}

bool ScalpingStrategy::enter(const model::LiveTokenData& token) const {
    const bool buy = token.comprehensive_score >= scalp_score_threshold_;
    if (buy) {
        console_line("✅ SCALPING BUY signal for {} - score: {} >= {}", token.mint, fixed(token.comprehensive_score, 2),
                   fixed(scalp_score_threshold_, 2));
    }
    return buy;
}

// Profit is tested before loss, and both bounds count as reached. With the defaults, 8.0 sells as
// profit, -5.0 sells as loss, and anything between them holds.
ExitDecision ScalpingStrategy::exit(double pnl_pct) const {
    if (pnl_pct >= quick_profit_target_) {
        return {true, fmt::format("Quick profit target: {}% >= {}%", fixed(pnl_pct, 2), fixed(quick_profit_target_, 2))};
    }
    // The threshold is configured as a positive percentage and negated here, so 5 means a result
    // of -5 % or worse.
    if (pnl_pct <= -rapid_exit_loss_threshold_) {
        return {true,
                fmt::format("Rapid loss: {}% <= -{}%", fixed(pnl_pct, 2), fixed(rapid_exit_loss_threshold_, 2))};
    }
    return {};
}

core::Task<core::Result<bool>> ScalpingStrategy::should_enter(const model::LiveTokenData& token, PoolPtr) {
    co_return enter(token);
}

core::Task<core::Result<ExitDecision>> ScalpingStrategy::should_exit(const model::LiveTokenData&, PoolPtr,
                                                                      double pnl_pct, double) {
    co_return exit(pnl_pct);
}

}  // namespace vexarin::strategy
