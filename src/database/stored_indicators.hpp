// Indicators of one token computed straight from its stored feed trades
// (RSI, Bollinger bands, on-balance volume), and the RSI and Bollinger series
// over a list of candles, which touch no database.
//
// Fixed parameters: RSI over 14 changes (a plain average of the last 14
// gains and losses, no smoothing), Bollinger bands over 20 values at two
// population standard deviations. RSI reads the newest 64 trades, Bollinger
// the newest 70, OBV the newest P + 50 buys and sells.
//
// Errors are SQLite's, and only for a statement that cannot be prepared or
// bound; rows that cannot be read (a NULL or text price) and too little data
// both give nullopt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/live_token_data.hpp"
#include "indicators/obv.hpp"

namespace vexarin::database {

// Bands of the token's newest prices.
struct BollingerBands {
    double upper = 0.0;
    double middle = 0.0;
    double lower = 0.0;

    bool operator==(const BollingerBands&) const = default;
};

// `bucket_seconds` 0 takes every trade price; otherwise the prices are cut
// into buckets of that many seconds (aligned to multiples of it since the
// epoch) and the newest price of each non-empty bucket counts. Needs 15
// prices (RSI) or 20 (Bollinger), both before and after bucketing.
core::Result<std::optional<double>> calculate_rsi_dynamic(Database& db, std::string_view mint,
                                                          std::uint64_t bucket_seconds);
core::Result<std::optional<BollingerBands>> calculate_bollinger_bands_dynamic(Database& db, std::string_view mint,
                                                                              std::uint64_t bucket_seconds);

// OBV of the token's buys and sells taken one second at a time (close = the
// newest price of the second, volume = the summed absolute SOL amounts),
// with the mean of its last `ma_period` values. nullopt with fewer than
// ma_period + 1 trades. The point is the one of the newest second.
core::Result<std::optional<indicators::ObvPoint>> calculate_obv_for_token(Database& db, std::string_view mint,
                                                                          std::size_t ma_period);

// One RSI per candle from the 15th on (n - 14 values, the k-th belonging to
// candle k + 14); nullopt with fewer than 15 candles.
std::optional<std::vector<double>> calculate_rsi_from_ohlcv(std::span<const model::OHLCVData> candles);

// One (lower, middle, upper) per candle from the 20th on (n - 19 entries,
// the k-th belonging to candle k + 19); nullopt with fewer than 20 candles.
std::optional<std::vector<model::BollingerEntry>> calculate_bollinger_from_ohlcv(std::span<const model::OHLCVData> candles);

}  // namespace vexarin::database
