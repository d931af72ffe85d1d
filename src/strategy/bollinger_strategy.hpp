// MacdScoreStrategy ("bollinger", also registered for the legacy name
// "macd_score"): the system's default strategy. It buys when the composite
// score reaches the entry threshold, the market cap passes the optional
// minimum ("min_market_cap", applied only when above 0), and the candles show
// a bounce off the Bollinger middle band with rising on-balance volume: the
// candle before the newest (C-2) dipped below its middle band, the newest
// (C-1) stays above its own, and OBV rose from C-2 to C-1. It sells when
// C-1's high falls below its middle band.
//
// Candles and indicators are built from the token's stored trades
// (strategy_candles.hpp, which keeps a token's candles until its trades
// change), in buckets of the stored timeframe (3 s when it cannot be read;
// "live" mode builds none, so the strategy then never trades and its entry
// reads no trades at all). Keeps no state of its own between calls.
#pragma once

#include <optional>
#include <vector>

#include "indicators/indicator_calculator.hpp"
#include "model/trading_config.hpp"
#include "strategy/entry_needs.hpp"
#include "strategy/strategy_trait.hpp"

namespace vexarin::strategy {

// An entry answer with what it was decided on: candles and indicators are
// present only on a buy.
struct EntryWithData {
    bool buy = false;
    std::optional<std::vector<model::OHLCVData>> candles;
    std::optional<indicators::IndicatorResults> indicators;
};

class MacdScoreStrategy final : public TradingStrategy, public DecidesOnCandles {
public:
    static constexpr std::uint64_t FALLBACK_TIMEFRAME_SECONDS = 3;

    explicit MacdScoreStrategy(model::StrategyParameters params);

    std::string_view name() const override { return "bollinger"; }
    core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) override;
    // The same rule, handing on the candles and indicators of a buy.
    core::Task<EntryWithData> should_enter_with_data(const model::LiveTokenData& token, PoolPtr pool);
    core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                        double pnl_pct, double peak_pnl_pct) override;
    // The entry threshold and the minimum market cap (when above 0).
    EntryGate entry_gate() const override;
    // "Entry threshold must be >= 0" for a negative entry threshold.
    core::Status validate_config() const override;
    core::Task<core::Status> cleanup() override;

    const model::StrategyParameters& params() const { return params_; }

private:
    core::Task<EntryWithData> entry(const model::LiveTokenData& token, PoolPtr pool, bool with_data);

    model::StrategyParameters params_;
};

}  // namespace vexarin::strategy
