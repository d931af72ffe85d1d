// The comprehensive score worked out step by step: what the score stage runs,
// open to tests that look at one component or one penalty at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cache/comprehensive_score_measure.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache::scoring {

// What the last steps (multiplier, penalties, bonuses, time factors, range)
// work from.
struct ScoreFactors {
    double base = 0.0;
    double buy_pressure = 0.0;  // BP
    double velocity = 0.0;      // V
    double activity = 0.0;      // RA
    double momentum = 0.0;      // MO′, 0 to 10
    double behaviour = 0.0;
    double top_wallet_ratio = 0.0;
    std::optional<double> top_10_holders_ratio;
    double bot_activity_ratio = 0.0;
    std::size_t trades = 0;
    std::size_t unique_traders = 0;
    double age_minutes = 1.0;
    std::int64_t age_ms = 0;
    std::int64_t ms_since_last_trade = 0;
    double minutes_since_last_trade = 0.0;
    double volume_ratio = 1.0;
    double price_change = 0.0;
    double trades_per_minute = 0.0;
};

// Base × behaviour multiplier, minus the concentration and bot penalties,
// plus the quality and pattern bonuses, times the dead-token, sell-pressure
// and dead-cat factors; then clamped to [0, 100] and raised to the floor of
// a trading token. Logs the penalty lines.
double finish_score(const ScoreFactors& f);

struct ScoreEvaluation {
    TradeQuantities measured;
    double scam_part = 0.0;  // 0 below 10 trades
    double bot_activity_ratio = 0.0;
    double behaviour = 0.0;
    std::string_view risk_level;  // "risky", "moderate" or "healthy"
    double buy_pressure = 0.0;     // BP
    double velocity = 0.0;         // V
    double activity = 0.0;         // RA: recency + rate
    double momentum = 0.0;         // MO′
    double momentum_points = 0.0;  // MO = 2.5 × MO′
    double engagement = 0.0;       // ENG
    double volume = 0.0;           // VOL
    double one_minute = 0.0;       // BS1M
    double base = 0.0;
    double score = 0.0;
};

// Every step for a non-empty trade list, newest first; reads the record's
// counts, one-minute fields and holder ratio. Logs the scam findings, the
// diagnostic line and the penalty lines.
ScoreEvaluation evaluate_score(std::string_view mint, const model::LiveTokenData& record,
                               std::span<const model::RawTransaction> trades, std::int64_t now_ms);
// The same over a list's rows.
ScoreEvaluation evaluate_score(std::string_view mint, const model::LiveTokenData& record, const TradeRows& trades,
                               std::int64_t now_ms);

// The behaviour and activity fields the stage fills in the record.
void write_score_fields(const ScoreEvaluation& e, model::LiveTokenData& record);

// The mint as some log lines show it: first 4, "...", last 4.
std::string mint_short(std::string_view mint);

}  // namespace vexarin::cache::scoring
