// The indicator stages of a token rebuild, computed from the rebuild's one
// read of the token's trades: MACD with its signal, on-balance volume, and
// the RSI and Bollinger values of the newest trade prices.
//
// A price history is either the trades' prices (timeframe 0) or the closes
// of the timeframe's candles, oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cache/rebuild_settings.hpp"
#include "cache/trade_rows.hpp"
#include "model/live_token_data.hpp"
#include "database/stored_indicators.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

// Fewer trades than this skip the on-balance volume, and MACD too.
inline constexpr std::size_t kIndicatorMinimumTrades = 30;
inline constexpr std::size_t kObvAveragePeriod = 30;

struct IndicatorInputs {
    std::span<const TradeRow> newest_first;
    // Every candle of the timeframe, the running one included; unused (and
    // empty) for timeframe 0.
    std::span<const model::OHLCVData> candles;
    std::uint64_t timeframe_seconds = 0;
    MacdPeriods macd;
};

enum class IndicatorOutcome {
    carry_on,
    // The price history barely moves (max - min under 0.1 % of min over 5 or
    // more points): the rebuild stops here and returns its record as it is.
    flat_series,
};

// Sets macd_dif/dea/histogram, macd_signal and macd_score (when there are at
// least max(30, slow + signal) trades and as many points in the history) and
// obv_value / ma_obv_value (from 30 trades, and 30 candles in timeframe mode).
// Says when the history is too short for MACD in an info line.
IndicatorOutcome apply_indicator_stages(model::LiveTokenData& record, const IndicatorInputs& inputs);

// What the store's RSI and Bollinger queries give for the token, computed
// from its trades newest first: RSI (14 changes) of the newest 64 prices,
// bands (20 values, two deviations) of the newest 70, each price series
// bucketed by `bucket_seconds` when it is not 0 (the newest price of each
// bucket). Nothing with too few prices.
std::optional<double> rsi_of_newest_trades(std::span<const model::RawTransaction> newest_first,
                                           std::uint64_t bucket_seconds);
std::optional<database::BollingerBands> bollinger_of_newest_trades(
    std::span<const model::RawTransaction> newest_first, std::uint64_t bucket_seconds);
// The same over a list's rows.
std::optional<double> rsi_of_newest_trades(std::span<const TradeRow> newest_first, std::uint64_t bucket_seconds);
std::optional<database::BollingerBands> bollinger_of_newest_trades(std::span<const TradeRow> newest_first,
                                                                   std::uint64_t bucket_seconds);

}  // namespace vexarin::cache
