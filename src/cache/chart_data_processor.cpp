#include "cache/chart_data_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/wall_clock.hpp"

namespace vexarin::cache::charts {
namespace {

// Start of the interval that holds `seconds`, the remainder taking the sign
// of `seconds`; the result lies between 0 and `seconds`, so it fits. A
// timeframe beyond the signed range is longer than any time: start 0.
std::int64_t interval_start(std::int64_t seconds, std::uint64_t timeframe_seconds) {
    if (timeframe_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    const auto width = static_cast<std::int64_t>(timeframe_seconds);
    return seconds - seconds % width;
}

// A candle is closed once the interval that holds now (starting at
// `running`) began after its own.
bool is_closed(const OHLCVData& candle, std::int64_t running) { return candle.timestamp / 1000 < running; }

// Room for the candles of an ordered list: no more than its records, nor
// than the intervals its time span can touch.
std::size_t interval_count_bound(const TradeRow& oldest, const TradeRow& newest, std::size_t records,
                                 std::int64_t width) {
    if (width <= 0) return records;
    const std::int64_t first = oldest.timestamp_ms / 1000;
    const std::int64_t last = newest.timestamp_ms / 1000;
    std::int64_t span = 0;
    if (last < first || __builtin_sub_overflow(last, first, &span)) return records;
    return static_cast<std::size_t>(std::min<std::int64_t>(span / width + 2, static_cast<std::int64_t>(records)));
}

template <class Record>
std::vector<const Record*> ordered_by_time(std::span<const Record> records) {
    std::vector<const Record*> out;
    out.reserve(records.size());
    const std::size_t n = records.size();

    // The store's newest-first lists in one walk from the back: runs of equal
    // times taken back to front, each run in list order, which is what a
    // stable ascending sort makes of a descending list. The first rise met
    // (walking forward) shows the list is not descending.
    std::size_t end = n;
    while (end > 0) {
        std::size_t begin = end - 1;
        const std::int64_t time = records[begin].timestamp_ms;
        while (begin > 0 && records[begin - 1].timestamp_ms == time) --begin;
        if (begin > 0 && records[begin - 1].timestamp_ms < time) break;
        for (std::size_t i = begin; i < end; ++i) out.push_back(&records[i]);
        end = begin;
    }
    if (end == 0) return out;

    out.clear();
    for (const auto& r : records) out.push_back(&r);
    const bool ascending = std::is_sorted(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.timestamp_ms < b.timestamp_ms;
    });
    if (ascending) return out;
    std::stable_sort(out.begin(), out.end(),
                     [](const Record* a, const Record* b) { return a->timestamp_ms < b->timestamp_ms; });
    return out;
}

}  // namespace

std::int64_t candle_interval_start(std::int64_t timestamp_ms, std::uint64_t timeframe_seconds) {
    return interval_start(timestamp_ms / 1000, timeframe_seconds);
}

std::vector<const RawTransaction*> oldest_first(std::span<const RawTransaction> records) {
    return ordered_by_time(records);
}

std::vector<const TradeRow*> oldest_first(std::span<const TradeRow> records) { return ordered_by_time(records); }

std::vector<OHLCVData> ChartDataProcessor::calculate_ohlcv_dynamic(std::span<const RawTransaction> transactions,
                                                                   std::uint64_t timeframe_seconds) {
    if (timeframe_seconds == 0 || transactions.empty()) return {};
    thread_local TradeRows rows;
    fill_trade_rows(transactions, rows);
    const auto ordered = oldest_first(std::span<const TradeRow>(rows.rows));
    return calculate_ohlcv_ordered(ordered, timeframe_seconds);
}

std::vector<OHLCVData> ChartDataProcessor::calculate_ohlcv_ordered(std::span<const TradeRow* const> ordered,
                                                                   std::uint64_t timeframe_seconds) {
    std::vector<OHLCVData> candles;
    if (timeframe_seconds == 0) return candles;
    // Interval starts never decrease along a time-ordered list, so each
    // interval's trades are one run. A trade inside the open interval (a
    // non-negative one, where the start is the second rounded down) needs no
    // division to say so.
    const bool wide = timeframe_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t width = wide ? 0 : static_cast<std::int64_t>(timeframe_seconds);
    candles.reserve(ordered.empty() ? 0 : interval_count_bound(*ordered.front(), *ordered.back(), ordered.size(), width));
    // The open candle is built here and stored once its interval ends: its
    // figures stay out of memory while its trades are added. Its close and
    // score are its latest trade's.
    OHLCVData c;
    const TradeRow* latest = nullptr;
    const auto store = [&] {
        close_candle(c, latest->price, latest->has_score ? std::optional<double>(latest->score) : std::nullopt);
        candles.push_back(c);
    };
    std::int64_t current = 0;
    for (const TradeRow* t : ordered) {
        if (!is_trade(*t)) continue;
        const bool open = latest != nullptr;
        const std::int64_t second = t->timestamp_ms / 1000;
        const bool inside = open && !wide && current >= 0 && second >= current && second - current < width;
        if (!inside) {
            const std::int64_t start = interval_start(second, timeframe_seconds);
            if (!open || start != current) {
                if (open) store();
                open_candle(c, start, t->price);
                current = start;
            }
        }
        add_to_candle(c, t->price, t->sol_amount);
        latest = t;
    }
    if (latest) store();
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
        if (is_closed(c, running)) closed.push_back(c);
    }
    return closed;
}

void ChartDataProcessor::keep_closed_candles_only(std::vector<OHLCVData>& candles, std::uint64_t timeframe_seconds,
                                                  std::int64_t now_ms) {
    if (timeframe_seconds == 0) {
        candles.clear();
        return;
    }
    const std::int64_t running = interval_start(now_ms / 1000, timeframe_seconds);
    std::erase_if(candles, [running](const OHLCVData& c) { return !is_closed(c, running); });
}

}  // namespace vexarin::cache::charts
