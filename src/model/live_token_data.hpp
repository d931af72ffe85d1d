// The live picture of one token (LiveTokenData): the value type of the token
// cache and of the radar, and the candle record (OHLCVData) of its histories.
// Plain values without heap-held series: a record keeps of each per-candle
// history only its length and newest entries (its readers look no further).
// JSON forms are in model/token_json.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/series_tail.hpp"

namespace vexarin::model {

// One closed candle of a token.
struct OHLCVData {
    std::int64_t timestamp = 0;  // the candle's time
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    std::optional<double> comprehensive_score;
    std::optional<double> rsi_value;

    bool operator==(const OHLCVData&) const = default;
};

// Lower band, middle band, upper band of one candle.
using BollingerEntry = std::array<double, 3>;

// The newest entries a record keeps of each history: the readers take the
// last two candles and RSI values and the bands at n - 3 … n - 1.
inline constexpr std::size_t kHistoryTailKept = 3;
using CandleTail = SeriesTail<OHLCVData, kHistoryTailKept>;
using RsiTail = SeriesTail<double, kHistoryTailKept>;
using BollingerTail = SeriesTail<BollingerEntry, kHistoryTailKept>;

// Members in JSON order; the JSON key is the member name.
struct LiveTokenData {
    std::string mint;
    std::int64_t transaction_count = 0;
    std::int64_t last_transaction = 0;   // Unix ms of the newest trade
    std::int64_t first_transaction = 0;  // Unix ms of the oldest trade
    double buy_volume = 0.0;
    double sell_volume = 0.0;
    double total_volume = 0.0;
    double avg_price = 0.0;
    double max_price = 0.0;
    double min_price = 0.0;
    double max_market_cap = 0.0;
    double min_market_cap = 0.0;
    double current_price = 0.0;
    double current_market_cap = 0.0;  // US dollars
    double price_change_total = 0.0;  // percent over 24 h
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::optional<std::string> image;
    std::optional<std::string> twitter;
    std::optional<std::string> telegram;
    std::optional<std::string> website;
    std::string price_formatted;
    std::string change24h_formatted;
    std::string volume_formatted;
    std::string market_cap_formatted;
    std::string liquidity_formatted;
    std::string transactions_formatted;
    std::optional<double> buy_sell_ratio;
    std::optional<double> behavior_score;
    std::optional<std::string> risk_level;
    std::optional<double> bot_activity_ratio;
    std::optional<double> top_wallet_ratio;
    double comprehensive_score = 0.0;
    double explosion_score = 0.0;
    std::string zone_category;
    double frontend_score = 0.0;
    double tx_velocity_per_hour = 0.0;
    double tx_velocity_per_minute = 0.0;
    double volume_ratio = 0.0;
    double momentum_score = 0.0;
    double freshness_score = 0.0;
    double activity_score = 0.0;
    std::string age_formatted;
    std::string last_activity_formatted;
    bool should_animate = false;
    std::int32_t priority_level = 0;
    std::optional<double> liquidity_usd;
    std::optional<double> sol_usd_price;
    std::optional<std::int32_t> holder_count;
    std::optional<double> top_10_holders_ratio;
    std::optional<double> dev_percentage;
    std::optional<double> macd_dif;
    std::optional<double> macd_dea;
    std::optional<double> macd_histogram;
    std::optional<std::string> macd_signal;
    std::optional<double> macd_score;
    std::optional<double> boll_upper;
    std::optional<double> boll_middle;
    std::optional<double> boll_lower;
    std::optional<double> rsi_value;
    std::optional<double> obv_value;
    std::optional<double> ma_obv_value;
    std::optional<std::int32_t> buy_count_1m;
    std::optional<std::int32_t> sell_count_1m;
    std::optional<double> buy_sell_ratio_1m;
    std::optional<std::int32_t> total_buy_count;
    std::optional<std::int32_t> total_sell_count;
    std::optional<double> liquidity_market_cap_ratio;
    std::optional<double> total_buy_sell_ratio;
    std::optional<double> buy_pressure_pct;

    // Never written to JSON. The tails of the whole series as the rebuild
    // computed them (their totals are the whole series' lengths).
    std::optional<CandleTail> ohlcv_history;  // closed candles, oldest first
    std::optional<RsiTail> rsi_history;       // one per closed candle from the 15th on
    std::optional<BollingerTail> bollinger_history;

    bool operator==(const LiveTokenData&) const = default;
};

}  // namespace vexarin::model
