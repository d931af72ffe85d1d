/*
 * Turns a token's trades and a few record fields into one score from 0 to 100. evaluate_score
 * measures the trades first, derives the scam part, the bot ratio and the behaviour from that in
 * turn, adds seven point components into a base, and passes everything to finish_score for the
 * multiplier, penalties, bonuses and time factors. The result travels in a ScoreEvaluation, and
 * the record is only changed when write_score_fields copies that into it.
 */
#include "cache/comprehensive_score_evaluation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache/comprehensive_score_tables.hpp"
#include "core/log.hpp"
#include "core/log_rate_limiter.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "indicators/scam_detection.hpp"

namespace vexarin::cache::scoring {
namespace {

const core::Logger LOG{"vexarin::cache::comprehensive_score"};

// The scam analysis only runs from this many trades.
constexpr std::size_t SCAM_ANALYSIS_FROM = 10;

std::string one_decimal(double v) { return core::format_fixed(v, 1); }
std::string two_decimals(double v) { return core::format_fixed(v, 2); }

// Young tokens (8 to 15 minutes) are the ones whose score is worth tracing.
bool in_trace_age(double age_minutes) { return age_minutes >= 8.0 && age_minutes <= 15.0; }

// The trades read in place as columns of the list's rows, their kinds by
// the rows' bits.
indicators::TradeColumns columns_of(const TradeRows& trades) {
    // The columns refer to these rows without copying them, so the result must not outlive the
    // trades or be used after the rows change.
    const std::span<const TradeRow> rows(trades.rows);
    using indicators::StridedColumn;
    return {.size = rows.size(),
            .timestamp = StridedColumn<std::int64_t>::of(rows, &TradeRow::timestamp_ms),
            .token_amount = StridedColumn<double>::of(rows, &TradeRow::token_amount),
            .sol_amount = StridedColumn<double>::of(rows, &TradeRow::sol_amount),
            .kind = StridedColumn<std::uint8_t>::of(rows, &TradeRow::flags),
            .buy_bits = kExactBuy,
            .sell_bits = kExactSell};
}

// The wallets as the list numbers them, as measuring the trades found them.
double scam_part(std::string_view mint, const TradeRows& trades, std::size_t traders) {
    // Nine trades give 0 and are never logged as a scam; the tenth switches the analysis on.
    if (trades.size() < SCAM_ANALYSIS_FROM) return 0.0;
    indicators::ScamDetector detector = score_scam_detector();
    const std::span<const std::uint32_t> trader_ids(trades.traders.of_trade);
    // The list's tally counts what the analysis would count, unless a wallet
    // traded twice at one time (then only the analysis orders its trades as
    // the list does).
    const TallyFigures& tally = trades.figures();
    indicators::ScamDetectionResult r =
        tally.scam_counts_hold
            ? detector.score_counts(tally.scam, columns_of(trades), trader_ids, static_cast<std::uint32_t>(traders))
            : detector.score_trades(columns_of(trades), trader_ids, static_cast<std::uint32_t>(traders));
    // The reasons are only logged for a scam: only a scam is analysed again,
    // with the texts the rows point to.
    if (r.is_scam) {
        std::vector<indicators::TradeView> views;
        views.reserve(trades.size());
        for (std::size_t i = 0; i < trades.size(); ++i) {
            const TradeRow& t = trades.rows[i];
            // The views keep the order of the rows, so trader_ids still matches them index by
            // index in the second analysis.
            views.push_back({trades.trader_text(trader_ids[i]), trades.kind_text(t), t.token_amount, t.sol_amount,
                             t.timestamp_ms});
        }
        detector.with_reasons = true;
        // This replaces the first result, so the scores read below come from the run with reasons.
        r = detector.analyze_trades(std::span<const indicators::TradeView>(views), trader_ids,
                                    static_cast<std::uint32_t>(traders));
    }
    const double s1 = r.wash_trading_score;
    const double s2 = r.volume_spike_score;
    const double s3 = r.coordinated_score;
    const double s4 = r.identical_amount_score;
    if (r.is_scam) {
        // The key holds the mint, so repeats are held back per token. The reasons are logged under
        // the same admission and never appear without their heading line.
        if (auto held = core::admit_repeated_warning("scam:" + std::string(mint))) {
            LOG.warn("?? [SCAM-DETECTION] {} - Suspicion Level: {} (Score: {}){}", mint_short(mint),
                     indicators::suspicion_level_name(r.suspicion_level),
                     core::format_float(0.35 * s1 + 0.25 * s2 + 0.25 * s3 + 0.15 * s4), core::held_back_note(*held));
            for (const std::string& reason : r.reasons) LOG.warn("  ? {}", reason);
        }
    }
    // The logged score above uses weights of its own and is not this value. Here the weights add
    // up to 1 and the sum is scaled to 0.3 of its size: scores of 50, 20, 10 and 0 give 20 + 5 + 2
    // = 27, and so a part of 8.1.
    return (0.4 * s1 + 0.25 * s2 + 0.2 * s3 + 0.15 * s4) * 0.3;
}

// Adds the scam part, 0.45 of three wallet shares, and the imbalance points. For 100 trades with
// 40 repeated, and 20 traders of whom 5 are active and 2 heavy, the shares give 6 + 5 + 1 = 12,
// which adds 5.4; with a scam part of 8.1 that makes 13.5 before the imbalance.
double bot_activity_ratio(const TradeQuantities& q, double scam, const model::LiveTokenData& record) {
    // Keeps the shares below from dividing by zero traders.
    if (q.unique_traders == 0) return 0.0;
    const double n = static_cast<double>(q.trades);
    const double u = static_cast<double>(q.unique_traders);
    const double repeated = static_cast<double>(q.repeated_trades) / n * 100.0 * 0.15;
    const double active = static_cast<double>(q.active_traders) / u * 100.0 * 0.2;
    const double heavy = static_cast<double>(q.heavy_traders) / u * 100.0 * 0.1;
    const double imbalance = imbalance_points(record.total_buy_count, record.total_sell_count);
    return std::min(100.0, scam + 0.45 * (repeated + active + heavy) + imbalance);
}

// Written on every trade of a token aged 8 to 15 minutes: a debug line, or it
// would fill the log at the feed's pace.
void log_components(std::string_view mint, const ScoreEvaluation& e) {
    // The numbers in brackets are weighted copies made for this line alone; BASE is the plain sum
    // of the unweighted points printed before them.
    LOG.debug(
        "?? [SCORE_DEBUG] {} ({}min) - BP:{}({}%) V:{}({}%) RA:{}({}%) MO:{}({}%) ENG:{}({}%) VOL:{}({}%) "
        "BS1M:{}({}%) = BASE:{}",
        core::short_id(mint), one_decimal(e.measured.age_minutes), one_decimal(e.buy_pressure),
        one_decimal(e.buy_pressure * 0.2), one_decimal(e.velocity), one_decimal(e.velocity * 0.15),
        one_decimal(e.activity), one_decimal(e.activity * 0.15), one_decimal(e.momentum_points),
        one_decimal(e.momentum_points * 0.25), one_decimal(e.engagement), one_decimal(e.engagement * 0.1),
        one_decimal(e.volume), one_decimal(e.volume * 0.06), one_decimal(e.one_minute),
        one_decimal(e.one_minute * 0.25), one_decimal(e.base));
}

}  // namespace

// Shortens only from 9 characters on, where the two ends cannot overlap: "abcdefghijkl" becomes
// "abcd...ijkl".
std::string mint_short(std::string_view mint) {
    if (mint.size() < 9) return std::string(mint);
    return fmt::format("{}...{}", mint.substr(0, 4), mint.substr(mint.size() - 4));
}

// The order of the steps is part of the result: amounts are added and subtracted before the time
// factors scale the score, and the floor comes last so that no factor can shrink it.
double finish_score(const ScoreFactors& f) {
    double score = f.base * behaviour_multiplier(f.behaviour);
    // Penalties only ever take away.
    for (const double p : {top_wallet_penalty(f.top_wallet_ratio), holder_penalty(f.top_10_holders_ratio),
                           bot_penalty(f.bot_activity_ratio)}) {
        // A penalty of zero or below is skipped, and so is a NaN, because the comparison is false
        // for it.
        if (p > 0.0) score -= p;
    }

    // The three quality bonuses are judged separately and can add up to 5.5. They come before the
    // cut at zero, so they can offset penalties.
    if (f.top_wallet_ratio < 8.0 && f.unique_traders >= 26) score += 1.5;
    if (f.bot_activity_ratio < 5.0 && f.trades >= 41) score += 1.0;
    if (f.bot_activity_ratio < 5.0 && f.top_wallet_ratio < 12.0 && f.behaviour >= 90.0) score += 3.0;
    // Cutting here lets the pattern bonuses start from zero: a score of -12 that earns 5 points
    // ends this stage at 5, not at -7.
    score = std::max(score, 0.0);

    if (f.buy_pressure >= 20.0 && f.momentum >= 9.0 && f.velocity >= 15.0 && f.activity >= 12.0) score += 5.0;
    if (f.buy_pressure >= 15.0 && f.age_minutes >= 15.0 && f.age_minutes <= 59.0 && f.velocity >= 14.0) score += 4.0;
    // The volume ratio and price change must exceed their limits, while exactly 101 trades and an
    // age of exactly ten minutes already qualify.
    if (f.trades >= 101 && f.volume_ratio > 2.0 && f.age_ms >= 600'000 && f.price_change > 50.0) score += 2.0;

    const bool trace = in_trace_age(f.age_minutes);
    // The factor depends on the idle time and the base, not on the score reached so far. A factor
    // of exactly 1.0 means no penalty and no log line; a real one is logged at any age, unlike the
    // two below.
    if (const double factor = dead_token_factor(f.ms_since_last_trade, f.base); factor != 1.0) {
        const double before = score;
        score *= factor;
        LOG.info("?? [PENALTY] Dead Token (last tx {}min ago, base_score: {}) ×{} → {} to {}",
                 one_decimal(f.minutes_since_last_trade), one_decimal(f.base), two_decimals(factor),
                 one_decimal(before), one_decimal(score));
    }
    // The time factors multiply, so each works on what the previous one left.
    if (const double factor = sell_pressure_factor(f.volume_ratio); factor != 1.0) {
        const double before = score;
        score *= factor;
        if (trace) {
            LOG.info("?? [PENALTY] Sell Pressure (ratio {}) �{} ? {} to {}", two_decimals(f.volume_ratio),
                     two_decimals(factor), one_decimal(before), one_decimal(score));
        }
    }
    // Needs a last trade less than three minutes old and a fall of more than 50 percent; a change
    // of exactly -50 does not count. A score of 40 becomes 24.
    if (f.ms_since_last_trade < 180'000 && f.price_change < -50.0) {
        const double before = score;
        score *= 0.6;
        if (trace) {
            LOG.info("?? [PENALTY] Dead Cat Bounce ({}% drop) �0.60 ? {} to {}",
                     one_decimal(f.price_change), one_decimal(before), one_decimal(score));
        }
    }

    score = std::clamp(score, 0.0, 100.0);
    // Only a score below 1 is lifted, and max keeps one that already stands above its floor.
    if (score < 1.0) score = std::max(score, score_floor(f.trades, f.trades_per_minute));
    return score;
}

ScoreEvaluation evaluate_score(std::string_view mint, const model::LiveTokenData& record,
                               std::span<const model::RawTransaction> trades, std::int64_t now_ms) {
    thread_local TradeRows rows;
    fill_trade_rows(trades, rows);
    return evaluate_score(mint, record, rows, now_ms);
}

ScoreEvaluation evaluate_score(std::string_view mint, const model::LiveTokenData& record, const TradeRows& trades,
                               std::int64_t now_ms) {
    ScoreEvaluation e;
    // Everything below reads these measurements, so they come first; q is a reference into e and
    // shows the same data.
    e.measured = measure_trades(trades, now_ms);
    const TradeQuantities& q = e.measured;

    e.scam_part = scam_part(mint, trades, q.unique_traders);
    // The next steps form a chain: the scam part feeds the bot ratio, the bot ratio feeds the
    // behaviour, and the behaviour feeds the risk level, so they cannot be reordered.
    e.bot_activity_ratio = bot_activity_ratio(q, e.scam_part, record);
    e.behaviour = behaviour_score({.top_wallet_ratio = q.top_wallet_ratio,
                                   .bot_activity_ratio = e.bot_activity_ratio,
                                   .unique_traders = q.unique_traders,
                                   .volume_ratio = q.volume_ratio,
                                   .total_volume = q.total_volume,
                                   .trades = q.trades,
                                   .trades_per_trader = q.trades_per_trader});
    e.risk_level = risk_level(q.volume_ratio, q.trades_per_trader, q.total_volume, e.behaviour);

    e.buy_pressure = buy_pressure_points(q.volume_ratio);
    e.velocity = velocity_points(q.trades_per_minute);
    e.activity = recency_points(q.ms_since_last_trade) + rate_points(q.trades_per_minute);
    e.momentum = momentum_value(q.price_change);
    // Both scales are kept: the points, 20 for a momentum of 8, go into the base, while
    // finish_score and the record take the unscaled value.
    e.momentum_points = 2.5 * e.momentum;
    e.engagement = engagement_points(q.unique_traders);
    e.volume = volume_points(q.total_volume);
    // These points come from the record's one-minute fields, not from the trade list, so the
    // record must have them set before the evaluation.
    e.one_minute = one_minute_points(record.buy_count_1m, record.sell_count_1m, record.buy_sell_ratio_1m);
    e.base = e.buy_pressure + e.velocity + e.activity + e.momentum_points + e.engagement + e.volume + e.one_minute;
    // Asking for the level first avoids formatting all the numbers for a line that would be
    // dropped.
    if (in_trace_age(q.age_minutes) && LOG.enabled(core::LogLevel::Debug)) log_components(mint, e);

    // The holder ratio is the one factor taken straight from the record; the others come from the
    // measurements or the steps above.
    e.score = finish_score({.base = e.base,
                            .buy_pressure = e.buy_pressure,
                            .velocity = e.velocity,
                            .activity = e.activity,
                            .momentum = e.momentum,
                            .behaviour = e.behaviour,
                            .top_wallet_ratio = q.top_wallet_ratio,
                            .top_10_holders_ratio = record.top_10_holders_ratio,
                            .bot_activity_ratio = e.bot_activity_ratio,
                            .trades = q.trades,
                            .unique_traders = q.unique_traders,
                            .age_minutes = q.age_minutes,
                            .age_ms = q.age_ms,
                            .ms_since_last_trade = q.ms_since_last_trade,
                            .minutes_since_last_trade = q.minutes_since_last_trade,
                            .volume_ratio = q.volume_ratio,
                            .price_change = q.price_change,
                            .trades_per_minute = q.trades_per_minute});
    return e;
}

void write_score_fields(const ScoreEvaluation& e, model::LiveTokenData& record) {
    const TradeQuantities& q = e.measured;
    record.behavior_score = e.behaviour;
    record.bot_activity_ratio = e.bot_activity_ratio;
    record.top_wallet_ratio = q.top_wallet_ratio;
    record.buy_sell_ratio = q.volume_ratio;
    // Without liquidity or a positive market cap the ratio is cleared, so no earlier value lingers
    // and nothing is divided by zero. A liquidity of 20,000 against a cap of 80,000 gives 25.
    if (record.liquidity_usd && record.current_market_cap > 0.0) {
        record.liquidity_market_cap_ratio = *record.liquidity_usd / record.current_market_cap * 100.0;
    } else {
        record.liquidity_market_cap_ratio.reset();
    }
    if (record.total_buy_count && record.total_sell_count) {
        const double buys = *record.total_buy_count;
        const double sells = *record.total_sell_count;
        // With no sells the buy count itself stands in for the ratio: 12 buys and 0 sells give 12.
        record.total_buy_sell_ratio = sells > 0.0 ? buys / sells : buys;
    } else {
        record.total_buy_sell_ratio.reset();
    }
    record.buy_pressure_pct = q.volume_ratio * 100.0;
    // The evaluation holds only a view of the text; the record gets a copy of its own.
    record.risk_level = std::string(e.risk_level);

    record.momentum_score = e.momentum;
    record.volume_ratio = q.volume_ratio;
    record.activity_score = e.activity;
    // Falls in a straight line over the first hour: an age of 15 minutes gives 75. From one hour
    // on it is 0, where the formula would turn negative.
    record.freshness_score = q.age_ms < 3'600'000 ? (60.0 - q.age_minutes) / 60.0 * 100.0 : 0.0;
    record.tx_velocity_per_minute = q.trades_per_minute;
    // A projection of the per-minute rate, not a count of the trades in the last hour.
    record.tx_velocity_per_hour = q.trades_per_minute * 60.0;
    record.avg_price = q.avg_price;
    record.max_price = q.max_price;
    record.min_price = q.min_price;
    // Each limit belongs to the next band, so exactly 60,000 ms is already shown in minutes. Hours
    // are the largest unit: 90 minutes read "1.5h" and two days "48.0h".
    if (q.ms_since_last_trade < 60'000) {
        record.last_activity_formatted = "< 1m";
    } else if (q.ms_since_last_trade < 3'600'000) {
        record.last_activity_formatted = core::format_fixed(q.minutes_since_last_trade, 0) + "m";
    } else {
        record.last_activity_formatted = one_decimal(q.minutes_since_last_trade / 60.0) + "h";
    }
}

}  // namespace vexarin::cache::scoring
