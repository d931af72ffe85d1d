// The fixed point tables of the comprehensive score: components, behaviour,
// multiplier, penalties, time factors and the final floor. Pure functions of
// numbers; comparisons are exactly as the tables read (strict or inclusive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vexarin::cache::scoring {

// BP, from the buy/sell volume ratio: peaks at 20 for a ratio from 4 to 10,
// falls for heavier buying (likely bots) and for selling.
double buy_pressure_points(double volume_ratio);

// V, from trades per minute (0 to 20).
double velocity_points(double trades_per_minute);

// The two halves of RA: how recent the last trade is (0 to 12) and the trade
// rate (0 to 6).
double recency_points(std::int64_t ms_since_last_trade);
double rate_points(double trades_per_minute);

// MO′ = price change ÷ 20 + 5, clamped to [0, 10]; MO is 2.5 × MO′.
double momentum_value(double price_change_pct);

// ENG, from the number of distinct traders (0 to 12).
double engagement_points(std::size_t unique_traders);

// VOL, from the total SOL volume (0 to 8).
double volume_points(double total_volume);

// BS1M, from the record's one-minute buy and sell counts and their ratio:
// 0 when any is absent or no trade happened in the minute.
double one_minute_points(std::optional<std::int32_t> buys_1m, std::optional<std::int32_t> sells_1m,
                         std::optional<double> ratio_1m);

// Bot-activity points for a lopsided lifetime buy/sell count (0 when either
// count is absent).
double imbalance_points(std::optional<std::int32_t> total_buys, std::optional<std::int32_t> total_sells);

// Inputs of the behaviour score.
struct BehaviourInputs {
    double top_wallet_ratio = 0.0;
    double bot_activity_ratio = 0.0;
    std::size_t unique_traders = 0;
    double volume_ratio = 0.0;
    double total_volume = 0.0;
    std::size_t trades = 0;
    double trades_per_trader = 0.0;
};

// Start value from wallet concentration, then one deduction per row; [0, 100].
double behaviour_score(const BehaviourInputs& in);

// "risky", "moderate" or "healthy".
std::string_view risk_level(double volume_ratio, double trades_per_trader, double total_volume,
                            double behaviour);

// The factor the behaviour score puts on the base score (0.45 to 1.05).
double behaviour_multiplier(double behaviour);

double top_wallet_penalty(double top_wallet_ratio);
double holder_penalty(std::optional<double> top_10_holders_ratio);
double bot_penalty(double bot_activity_ratio);

// Factor for a token that stopped trading with a weak base; 1 when none applies.
double dead_token_factor(std::int64_t ms_since_last_trade, double base);

// Factor for selling outweighing buying; 1 when none applies.
double sell_pressure_factor(double volume_ratio);

// The least score of a token that trades: 1.0, 0.5 or 0.1.
double score_floor(std::size_t trades, double trades_per_minute);

}  // namespace vexarin::cache::scoring
