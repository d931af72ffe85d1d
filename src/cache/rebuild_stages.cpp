#include "cache/rebuild_stages.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "cache/chart_data_processor.hpp"
#include "cache/comprehensive_score.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_log.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_formatters.hpp"
#include "cache/token_metrics.hpp"
#include "core/log_rate_limiter.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/percent_change.hpp"

namespace vexarin::cache {
namespace {

using model::LiveTokenData;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr double kLamportsPerSol = 1'000'000'000.0;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// What one walk over the trades in list order gathers: totals, newest and
// oldest time, the 24 h reference trade and the buy and sell counts.
struct TradeWalk {
    double total = 0.0;
    double buys = 0.0;
    double sells = 0.0;
    std::int64_t latest = 0;
    double latest_price = 0.0;
    std::int64_t earliest = 0;
    // The oldest trade inside the last 24 hours (the first of equal times).
    const TradeRow* day_reference = nullptr;
    std::int32_t buy_count = 0;
    std::int32_t sell_count = 0;
    // Counts of trades after now minus a minute, and of trades at the
    // earliest time: the one-minute counts follow from either.
    std::int32_t minute_buys = 0;
    std::int32_t minute_sells = 0;
    std::int32_t earliest_buys = 0;
    std::int32_t earliest_sells = 0;
};

// The sums and counts come from the list's tally (every sum rounded once,
// so a window and the store's list give the same); the walk finds the rest.
TradeWalk walk_trades(const TradeRows& list, std::int64_t now_ms) {
    const std::span<const TradeRow> trades(list.rows);
    TradeWalk w;
    w.earliest = trades.front().timestamp_ms;
    const std::int64_t day_cutoff = saturating_sub(now_ms, kDayMs);
    const std::int64_t minute_start = saturating_sub(now_ms, kMinuteMs);
    for (const auto& t : trades) {
        const bool buy = t.is(kAnyBuy);
        const bool sell = t.is(kAnySell);
        if (t.timestamp_ms > w.latest) {  // the first of equal times wins
            w.latest = t.timestamp_ms;
            w.latest_price = t.price;
        }
        if (t.timestamp_ms < w.earliest) {
            w.earliest = t.timestamp_ms;
            w.earliest_buys = 0;
            w.earliest_sells = 0;
        }
        if (t.timestamp_ms == w.earliest) {
            w.earliest_buys += buy;
            w.earliest_sells += sell;
        }
        if (t.timestamp_ms >= day_cutoff && (!w.day_reference || t.timestamp_ms < w.day_reference->timestamp_ms)) {
            w.day_reference = &t;
        }
        if (t.timestamp_ms > minute_start) {
            w.minute_buys += buy;
            w.minute_sells += sell;
        }
    }
    const TallyFigures& figures = list.figures();
    w.total = figures.sol_total;
    w.buys = figures.sol_any_buy;
    w.sells = figures.sol_not_any_buy;
    w.buy_count = figures.any_buy_count;
    w.sell_count = figures.any_sell_count;
    return w;
}

void set_totals(LiveTokenData& record, const TradeWalk& w, std::size_t trades) {
    record.transaction_count = static_cast<std::int64_t>(trades);
    record.last_transaction = w.latest;
    record.first_transaction = w.earliest;
    record.buy_volume = w.buys;
    record.sell_volume = w.sells;
    record.total_volume = w.total;
    record.current_price = w.latest_price;
    record.buy_sell_ratio = w.sells > 0.0 ? w.buys / w.sells : w.buys;
}

// Change from the oldest price inside the last 24 hours to the current one.
double price_change_24h(const TradeRow* reference, double current_price) {
    if (!reference) return 0.0;
    return core::percent_change_from_positive(reference->price, current_price);
}

std::string change_text(double change) {
    const std::string number = core::format_fixed(change, 2) + "%";
    return change > 0.0 ? "+" + number : number;
}

void set_velocity(LiveTokenData& record, std::int64_t now_ms) {
    const double minutes = record.first_transaction > 0
                               ? static_cast<double>(saturating_sub(now_ms, record.first_transaction)) / 60'000.0
                               : 1.0;
    record.tx_velocity_per_minute =
        minutes > 0.0 ? static_cast<double>(record.transaction_count) / minutes : 0.0;
    record.tx_velocity_per_hour = 60.0 * record.tx_velocity_per_minute;
}

// Buys and sells in total and within the last minute (or since the first
// trade for a younger token; a trade at the window's start is outside it).
void set_counts(LiveTokenData& record, const TradeWalk& w, std::span<const TradeRow> trades,
                std::int64_t now_ms) {
    const std::int64_t age = saturating_sub(now_ms, record.first_transaction);
    const std::int64_t window_start = saturating_sub(now_ms, std::min(age, kMinuteMs));
    std::int32_t minute_buys = 0, minute_sells = 0;
    if (window_start == saturating_sub(now_ms, kMinuteMs)) {
        minute_buys = w.minute_buys;
        minute_sells = w.minute_sells;
    } else if (window_start == w.earliest) {  // every trade but those at the earliest time
        minute_buys = w.buy_count - w.earliest_buys;
        minute_sells = w.sell_count - w.earliest_sells;
    } else {  // only where the age itself overflowed
        for (const auto& t : trades) {
            if (t.timestamp_ms <= window_start) continue;
            if (t.is(kAnyBuy)) {
                ++minute_buys;
            } else if (t.is(kAnySell)) {
                ++minute_sells;
            }
        }
    }
    record.buy_count_1m = minute_buys;
    record.sell_count_1m = minute_sells;
    record.total_buy_count = w.buy_count;
    record.total_sell_count = w.sell_count;
    record.buy_sell_ratio_1m = minute_sells >= 1 ? static_cast<double>(minute_buys) / minute_sells
                                                 : static_cast<double>(minute_buys);
}

// The candles built for the price series, without the running one, and
// their RSI and Bollinger series over all of them: the record keeps each
// series' length and newest entries.
void set_closed_candles(LiveTokenData& record, std::vector<model::OHLCVData>&& candles,
                        const RebuildContext& context) {
    if (candles.empty()) return;
    const std::size_t total = candles.size();
    charts::ChartDataProcessor::keep_closed_candles_only(candles, context.timeframe_seconds, context.now_ms);
    if (auto rsi = database::calculate_rsi_from_ohlcv(candles)) record.rsi_history = model::RsiTail(*rsi);
    if (auto bands = database::calculate_bollinger_from_ohlcv(candles)) {
        record.bollinger_history = model::BollingerTail(*bands);
    }
    REBUILD_LOG.info("🕐 [CANDLE-SYNC] {} - Stored {} CLOSED candles (filtered from {} total including incomplete)",
                     core::short_id(record.mint), candles.size(), total);
    record.ohlcv_history = model::CandleTail(candles);
}

}  // namespace

LiveTokenData build_token_record(const std::string& mint, const model::TokenMetadata& metadata,
                                 const std::vector<model::RawTransaction>& newest_first,
                                 const RebuildContext& context) {
    thread_local TradeRows rows;
    fill_trade_rows(newest_first, rows);
    return build_token_record(mint, metadata, rows, context);
}

LiveTokenData build_token_record(const std::string& mint, const model::TokenMetadata& metadata,
                                 const TradeRows& newest_first, const RebuildContext& context) {
    LiveTokenData record = create_default_live_token_data(mint, metadata);
    if (newest_first.empty()) return record;
    const std::span<const TradeRow> trades(newest_first.rows);
    const double sol = context.sol_usd_price;
    const std::int64_t now = context.now_ms;

    const TradeWalk walk = walk_trades(newest_first, now);
    set_totals(record, walk, trades.size());

    const TradeRow& newest = trades.front();
    const double newest_market_cap_sol = newest_first.newest_market_cap_sol;
    if (newest_market_cap_sol > 0.0) {
        record.current_market_cap = newest_market_cap_sol * sol;
    } else {
        if (auto held = core::admit_repeated_warning("market-cap:" + std::string(mint))) {
            REBUILD_LOG.warn("⚠️ Missing marketCapSol for token {}, using fallback calculation{}", mint,
                             core::held_back_note(*held));
        }
        record.current_market_cap = newest.price * kLamportsPerSol * sol;
    }
    record.age_formatted = format_token_age(record.first_transaction, now);

    // One time order for the stages that need it (linear for the store's
    // newest-first lists), made only when one does: a newest-first list's
    // explosion score walks it in that order in place, and a window that
    // keeps the candles hands them over.
    const bool candles_given = newest_first.candles_known && newest_first.candle_timeframe == context.timeframe_seconds;
    const std::optional<double> explosion = calculate_explosion_score_newest_first(trades);
    std::vector<const TradeRow*> ordered;
    if (!explosion || (context.timeframe_seconds > 0 && !candles_given)) ordered = charts::oldest_first(trades);

    record.price_change_total = price_change_24h(walk.day_reference, record.current_price);
    record.explosion_score = explosion ? *explosion : calculate_explosion_score_ordered(ordered);
    const double liquidity =
        (newest.price * newest_first.newest_v_tokens_in_bonding_curve + newest_first.newest_v_sol_in_bonding_curve) *
        sol;
    record.liquidity_usd = liquidity;
    const HolderFigures holders = calculate_holder_figures(newest_first, metadata.total_supply);
    record.holder_count = holders.holder_estimate;
    record.top_10_holders_ratio = holders.top_holders_ratio;
    if (metadata.dev_initial_buy && metadata.total_supply && *metadata.total_supply > 0.0) {
        record.dev_percentage = *metadata.dev_initial_buy / *metadata.total_supply * 100.0;
    }
    record.price_formatted = format_price(record.current_price);
    record.volume_formatted = format_volume(record.total_volume);
    record.market_cap_formatted = format_market_cap(record.current_market_cap);
    record.transactions_formatted = format_transaction_count(record.transaction_count);
    record.change24h_formatted = change_text(record.price_change_total);
    record.liquidity_formatted = format_liquidity(liquidity);

    set_velocity(record, now);

    std::vector<model::OHLCVData> candles;
    if (context.timeframe_seconds > 0) {
        // A window that keeps the candles hands them over with the rows.
        if (candles_given) {
            candles = newest_first.candles;
        } else {
            candles = charts::ChartDataProcessor::calculate_ohlcv_ordered(ordered, context.timeframe_seconds);
        }
    }
    const IndicatorInputs indicator_inputs{trades, candles, context.timeframe_seconds, context.macd};
    if (apply_indicator_stages(record, indicator_inputs) == IndicatorOutcome::flat_series) return record;

    set_counts(record, walk, trades, now);

    if (auto bands = bollinger_of_newest_trades(trades, context.timeframe_seconds)) {
        record.boll_upper = bands->upper;
        record.boll_middle = bands->middle;
        record.boll_lower = bands->lower;
    }
    if (auto rsi = rsi_of_newest_trades(trades, context.timeframe_seconds)) record.rsi_value = *rsi;

    if (context.timeframe_seconds > 0) set_closed_candles(record, std::move(candles), context);

    const double score = calculate_comprehensive_score_with_real_data(mint, record, newest_first, now);
    record.comprehensive_score = score;
    record.frontend_score = score;
    return record;
}

}  // namespace vexarin::cache
