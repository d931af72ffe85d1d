/*
 * Computes a token's MACD, on-balance volume, RSI and Bollinger values from trades already in
 * memory. The work follows two separate paths. apply_indicator_stages turns the trades or candles
 * into one oldest-first history, writes MACD and volume figures into the record, and tells its
 * caller whether to go on. The RSI and Bollinger functions build their own shorter price series
 * from the newest trades and return a value, leaving the record to the caller. Both paths rely on
 * the trades arriving newest first, and nothing is kept between calls.
 */
#include "cache/rebuild_indicators.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cache/rebuild_log.hpp"
#include "core/text.hpp"
#include "indicators/bollinger.hpp"
#include "indicators/macd.hpp"
#include "indicators/obv.hpp"
#include "indicators/rsi.hpp"

namespace vexarin::cache {
namespace {

constexpr std::size_t kFlatMinimumPoints = 5;
constexpr double kFlatRelativeRange = 0.001;

constexpr std::size_t kRsiPeriod = 14;
// Fourteen changes need fifteen prices, hence one point more than the period.
constexpr std::size_t kRsiPoints = kRsiPeriod + 1;
constexpr std::size_t kRsiRows = 64;
constexpr std::size_t kBollingerPeriod = 20;
constexpr std::size_t kBollingerRows = 70;
constexpr double kBollingerWidth = 2.0;

// Caps at the largest value instead of wrapping: a wrapped sum of huge configured periods could
// come out small and let MACD run on far too few points.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// The price history with each point's volume: the candles' closes and
// volumes, or the trades' prices and absolute SOL amounts, oldest first.
struct PriceHistory {
    // Parallel lists: index i in both belongs to the same candle or trade, so they must grow
    // together.
    std::vector<double> closes;
    std::vector<double> volumes;
};

// Candles are copied in the order given, so the caller must supply them oldest first; trades
// arrive newest first and are walked backwards.
PriceHistory price_history(const IndicatorInputs& in) {
    PriceHistory history;
    const std::size_t points = in.timeframe_seconds > 0 ? in.candles.size() : in.newest_first.size();
    history.closes.reserve(points);
    history.volumes.reserve(points);
    if (in.timeframe_seconds > 0) {
        for (const auto& c : in.candles) {
            history.closes.push_back(c.close);
            history.volumes.push_back(c.volume);
        }
    } else {
        for (auto it = in.newest_first.rbegin(); it != in.newest_first.rend(); ++it) {
            history.closes.push_back(it->price);
            history.volumes.push_back(std::fabs(it->sol_amount));
        }
    }
    return history;
}

// Five prices between 100 and 100.05 span 0.0005 of the minimum and count as flat; a maximum of
// 100.2 gives 0.002 and does not. If every point is NaN, the bounds stay infinite, the ratio is
// NaN and the answer is false.
bool is_flat(const std::vector<double>& series) {
    if (series.size() < kFlatMinimumPoints) return false;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (double v : series) {  // NaN points are passed over
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    // Avoids dividing by a zero minimum; such a series counts as moving.
    if (lo == 0.0) return false;
    return (hi - lo) / lo < kFlatRelativeRange;
}

// Feeds the whole history through the calculator in time order and keeps only the last output.
// Signal and score stay as the record had them unless both lines have a value.
void set_macd(model::LiveTokenData& record, const std::vector<double>& series, const MacdPeriods& periods) {
    indicators::MacdCalculator calculator(periods.fast, periods.slow, periods.signal);
    indicators::MacdOutput last;
    for (double v : series) last = calculator.add_price(v);
    record.macd_dif = last.macd;
    record.macd_dea = last.signal;
    record.macd_histogram = last.histogram;
    if (record.macd_dif && record.macd_dea) {
        if (*record.macd_dif > *record.macd_dea) {
            record.macd_signal = "Buy";
            record.macd_score = 70.0;
        } else if (*record.macd_dif < *record.macd_dea) {
            record.macd_signal = "Sell";
            record.macd_score = 30.0;
        } else {
            record.macd_signal = "Neutral";
            record.macd_score = 50.0;
        }
    }
}

void set_obv(model::LiveTokenData& record, const PriceHistory& history) {
    // Thirty trades do not guarantee thirty points: in timeframe mode they may fall into a handful
    // of candles, and the record's volume fields are then left alone.
    if (history.closes.size() < kObvAveragePeriod) return;
    const indicators::ObvPoint last =
        indicators::ObvCalculator::last_point(history.closes, history.volumes, kObvAveragePeriod);
    record.obv_value = last.obv;
    record.ma_obv_value = last.moving_average;
}

// The store's price series: the newest `rows` prices, oldest first; with a
// bucket length, the newest price of each non-empty bucket (buckets aligned
// to multiples of it since the epoch, seconds rounded toward the past),
// buckets in ascending order.
template <class Record>
std::vector<double> newest_price_series(std::span<const Record> newest_first, std::size_t rows,
                                        std::uint64_t bucket_seconds) {
    // The row limit applies before bucketing, so 64 trades that fall into 10 buckets give 10
    // points; older trades are not fetched to fill up.
    const auto taken = newest_first.first(std::min(rows, newest_first.size()));
    std::vector<double> series;
    series.reserve(taken.size());
    if (bucket_seconds == 0) {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) series.push_back(it->price);
        return series;
    }
    // Signed 128-bit arithmetic holds any unsigned 64-bit bucket length and keeps the remainder
    // and subtraction below from overflowing.
    const auto bucket = static_cast<__int128>(bucket_seconds);
    std::vector<std::pair<__int128, double>> keyed;
    keyed.reserve(taken.size());
    // Going from oldest to newest, together with the stable sort below, leaves each bucket's
    // newest price last in its group.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        __int128 s = it->timestamp_ms / 1000;
        // Division truncates toward zero, so times before the epoch need a step down: -1 ms
        // becomes second -1, and with 60-second buckets its offset -1 becomes 59, giving the
        // bucket that starts at -60.
        if (it->timestamp_ms % 1000 < 0) --s;
        __int128 offset = s % bucket;
        if (offset < 0) offset += bucket;
        keyed.emplace_back(s - offset, it->price);
    }
    // A later price of the same bucket replaces the earlier one.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
        series.push_back(keyed[i].second);
    }
    return series;
}

}  // namespace

// With periods 12/26/9, MACD needs 35 points, so 32 trades get the volume figures only. A flat
// history returns before the volume stage, leaving those fields untouched too.
IndicatorOutcome apply_indicator_stages(model::LiveTokenData& record, const IndicatorInputs& in) {
    const std::size_t n = in.newest_first.size();
    const std::uint64_t required = saturating_add(in.macd.slow, in.macd.signal);
    const bool enough_trades = n >= kIndicatorMinimumTrades;

    if (!enough_trades) return IndicatorOutcome::carry_on;

    const PriceHistory history = price_history(in);
    // Trades are counted before points, so the skip message appears only when there are enough
    // trades but too few candles.
    if (n >= required) {
        if (history.closes.size() < required) {
            REBUILD_LOG.info(
                "⚠️ [MACD-SKIP] {} - Not enough data points ({} < {}), skipping MACD but continuing score calculation",
                core::short_id(record.mint), history.closes.size(), required);
        } else {
            if (is_flat(history.closes)) return IndicatorOutcome::flat_series;
            set_macd(record, history.closes, in.macd);
        }
    }
    set_obv(record, history);
    return IndicatorOutcome::carry_on;
}

namespace {

template <class Record>
std::optional<double> rsi_of(std::span<const Record> newest_first, std::uint64_t bucket_seconds) {
    // Spares building the series when even one point per trade would be too few; the size is
    // tested again afterwards because bucketing can shrink it.
    if (std::min(newest_first.size(), kRsiRows) < kRsiPoints) return std::nullopt;
    const auto series = newest_price_series(newest_first, kRsiRows, bucket_seconds);
    if (series.size() < kRsiPoints) return std::nullopt;
    return indicators::rsi_of_window(std::span(series).last(kRsiPoints));
}

// Works like rsi_of with its own limits. A mean of 10 and a deviation of 0.5 give bands of 11, 10
// and 9.
template <class Record>
std::optional<database::BollingerBands> bollinger_of(std::span<const Record> newest_first,
                                                     std::uint64_t bucket_seconds) {
    if (std::min(newest_first.size(), kBollingerRows) < kBollingerPeriod) return std::nullopt;
    const auto series = newest_price_series(newest_first, kBollingerRows, bucket_seconds);
    if (series.size() < kBollingerPeriod) return std::nullopt;
    const indicators::MeanDeviation m = indicators::mean_and_deviation(std::span(series).last(kBollingerPeriod));
    return database::BollingerBands{m.mean + kBollingerWidth * m.deviation, m.mean,
                                    m.mean - kBollingerWidth * m.deviation};
}

}  // namespace

// Both row types go through the same template, so equal times and prices give equal results.
std::optional<double> rsi_of_newest_trades(std::span<const model::RawTransaction> newest_first,
                                           std::uint64_t bucket_seconds) {
    return rsi_of(newest_first, bucket_seconds);
}

std::optional<double> rsi_of_newest_trades(std::span<const TradeRow> newest_first, std::uint64_t bucket_seconds) {
    return rsi_of(newest_first, bucket_seconds);
}

std::optional<database::BollingerBands> bollinger_of_newest_trades(
    std::span<const model::RawTransaction> newest_first, std::uint64_t bucket_seconds) {
    return bollinger_of(newest_first, bucket_seconds);
}

std::optional<database::BollingerBands> bollinger_of_newest_trades(std::span<const TradeRow> newest_first,
                                                                   std::uint64_t bucket_seconds) {
    return bollinger_of(newest_first, bucket_seconds);
}

}  // namespace vexarin::cache
