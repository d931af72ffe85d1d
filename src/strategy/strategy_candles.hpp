// The candles and indicators the database-backed strategies (Bollinger,
// degen) decide on, built from the token's stored feed trades: the newest
// 5000 trades in buckets of the stored timeframe, then MACD 12/26/9, RSI 14,
// OBV with a 30-candle average and Bollinger 20 × 2.0.
//
// The candles of a read are kept per token under the version of the token
// cache's trade window (cache/trade_window_registry.hpp), taken before the
// read: a later call that finds the window at that version (no trade or score
// of the token stored since, nothing deleted) gets them without reading the
// store. A token without a usable window is read every time; a failed read is
// never kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "indicators/indicator_calculator.hpp"
#include "model/live_token_data.hpp"
#include "strategy/strategy_trait.hpp"

namespace vexarin::strategy {

// Fewest candles either strategy decides on.
inline constexpr std::size_t MIN_STRATEGY_CANDLES = 20;

struct CandleRead {
    // Set when the stored trades could not be read (without a pool:
    // "Database pool not available").
    std::optional<std::string> error;
    bool no_transactions = false;
    std::vector<model::OHLCVData> candles;  // oldest first; empty for timeframe 0
};

// The mint's stored trades as candles of `timeframe_seconds`.
core::Task<CandleRead> read_strategy_candles(PoolPtr pool, std::string mint, std::uint64_t timeframe_seconds);

// Reads of the store made by read_strategy_candles since the process began.
std::uint64_t strategy_candle_store_reads();

// The indicator settings both strategies use.
const indicators::IndicatorConfig& strategy_indicator_config();

}  // namespace vexarin::strategy
