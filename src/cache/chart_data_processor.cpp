#include "cache/chart_data_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/wall_clock.hpp"

namespace vexarin::cache::charts {
namespace {

bool is_trade(const RawTransaction& t) { return t.tx_type == "buy" || t.tx_type == "sell"; }

// Start of the interval that holds `seconds`, the remainder taking the sign
// of `seconds`; the result lies between 0 and `seconds`, so it fits. A
// timeframe beyond the signed range is longer than any time: start 0.
std::int64_t interval_start(std::int64_t seconds, std::uint64_t timeframe_seconds) {
    if (timeframe_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    const auto width = static_cast<std::int64_t>(timeframe_seconds);
    return seconds - seconds % width;
}

}  // namespace

std::vector<const RawTransaction*> oldest_first(std::span<const RawTransaction> records) {
    std::vector<const RawTransaction*> out;
    out.reserve(records.size());
    const std::size_t n = records.size();

    bool ascending = true;
    bool descending = true;
    for (std::size_t i = 1; i < n && (ascending || descending); ++i) {
        if (records[i].timestamp_ms < records[i - 1].timestamp_ms) ascending = false;
        if (records[i].timestamp_ms > records[i - 1].timestamp_ms) descending = false;
    }
    if (ascending) {
        for (const auto& r : records) out.push_back(&r);
        return out;
    }
    if (descending) {
        // Runs of equal times taken from the back, each run in list order:
        // what a stable ascending sort makes of a descending list.
        std::size_t end = n;
        while (end > 0) {
            std::size_t begin = end - 1;
            while (begin > 0 && records[begin - 1].timestamp_ms == records[end - 1].timestamp_ms) --begin;
            for (std::size_t i = begin; i < end; ++i) out.push_back(&records[i]);
            end = begin;
        }
        return out;
    }
    for (const auto& r : records) out.push_back(&r);
    std::stable_sort(out.begin(), out.end(),
                     [](const RawTransaction* a, const RawTransaction* b) { return a->timestamp_ms < b->timestamp_ms; });
    return out;
}

std::vector<OHLCVData> ChartDataProcessor::calculate_ohlcv_dynamic(std::span<const RawTransaction> transactions,
                                                                   std::uint64_t timeframe_seconds) {
    if (timeframe_seconds == 0 || transactions.empty()) return {};
    const auto ordered = oldest_first(transactions);
    return calculate_ohlcv_ordered(ordered, timeframe_seconds);
}

std::vector<OHLCVData> ChartDataProcessor::calculate_ohlcv_ordered(std::span<const RawTransaction* const> ordered,
                                                                   std::uint64_t timeframe_seconds) {
    std::vector<OHLCVData> candles;
    if (timeframe_seconds == 0) return candles;
    // Interval starts never decrease along a time-ordered list, so each
    // interval's trades are one run.
    std::int64_t current = 0;
    bool open = false;
    for (const RawTransaction* t : ordered) {
        if (!is_trade(*t)) continue;
        const std::int64_t start = interval_start(t->timestamp_ms / 1000, timeframe_seconds);
        if (!open || start != current) {
            OHLCVData c;
            c.timestamp = start * 1000;  // |start| <= |timestamp_ms| / 1000: cannot overflow
            c.open = t->price;
            c.low = std::numeric_limits<double>::infinity();
            candles.push_back(c);
            current = start;
            open = true;
        }
        OHLCVData& c = candles.back();
        if (t->price > c.high) c.high = t->price;  // NaN prices leave high and low alone
        if (t->price < c.low) c.low = t->price;
        c.close = t->price;
        c.volume += std::fabs(t->sol_amount);
        c.comprehensive_score = t->comprehensive_score;
    }
    return candles;
}

std::vector<OHLCVData> ChartDataProcessor::get_closed_candles_only(std::span<const OHLCVData> candles,
                                                                   std::uint64_t timeframe_seconds) {
    return get_closed_candles_only(candles, timeframe_seconds, core::now_millis());
}

std::vector<OHLCVData> ChartDataProcessor::get_closed_candles_only(std::span<const OHLCVData> candles,
                                                                   std::uint64_t timeframe_seconds,
                                                                   std::int64_t now_ms) {
    std::vector<OHLCVData> closed;
    if (candles.empty() || timeframe_seconds == 0) return closed;
    const std::int64_t running = interval_start(now_ms / 1000, timeframe_seconds);
    closed.reserve(candles.size());
    for (const auto& c : candles) {
        if (c.timestamp / 1000 < running) closed.push_back(c);
    }
    return closed;
}

}  // namespace vexarin::cache::charts
