// The chart statistics of ChartDataProcessor: price changes over a window and
// the figures shown beside a chart.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/wall_clock.hpp"
#include "core/percent_change.hpp"
#include "cache/chart_data_processor.hpp"

namespace vexarin::cache::charts {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::uint64_t kDayHours = 24;

// now_ms minus `hours`; a window reaching past the earliest representable
// time takes in every trade.
std::int64_t window_start(std::int64_t now_ms, std::uint64_t hours) {
    constexpr auto kEarliest = std::numeric_limits<std::int64_t>::min();
    // Checked before the cast, which would turn a larger count negative and move the start past
    // now_ms.
    if (hours > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kEarliest;
    std::int64_t span_ms = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(hours), kHourMs, &span_ms)) return kEarliest;
    std::int64_t start = 0;
    if (__builtin_sub_overflow(now_ms, span_ms, &start)) return kEarliest;
    return start;
}

// The trades alone, oldest first, equal times in list order.
std::vector<const RawTransaction*> trades_oldest_first(std::span<const RawTransaction> transactions) {
    auto ordered = oldest_first(transactions);
    // erase_if keeps the order of what stays, so filtering after the sort is enough.
    std::erase_if(ordered, [](const RawTransaction* t) { return !is_trade(*t); });
    return ordered;
}

// The reference is the first trade inside the window, the current price that of the last trade, so
// the list must come oldest first. With now_ms at 10,000,000 and one hour the threshold is
// 6,400,000; trades at 5,000,000, 7,000,000 and 9,000,000 priced 1, 2 and 3 compare 2 with 3, a
// rise of 50 percent.
std::optional<double> price_change(const std::vector<const RawTransaction*>& trades, std::uint64_t hours,
                                   std::int64_t now_ms) {
    if (trades.size() < 2) return std::nullopt;
    const std::int64_t threshold = window_start(now_ms, hours);
    for (std::size_t i = 0; i < trades.size(); ++i) {
        if (trades[i]->timestamp_ms < threshold) continue;
        // Only the latest trade lies in the window, so it would be compared with itself; 0.0 means
        // unchanged, while nullopt means there is no answer.
        if (i + 1 == trades.size()) return 0.0;
        const double reference = trades[i]->price;
        const double current = trades.back()->price;
        return core::percent_change_unguarded(reference, current);
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> ChartDataProcessor::calculate_price_change(std::span<const RawTransaction> transactions,
                                                                 std::uint64_t hours) {
    return calculate_price_change(transactions, hours, core::now_millis());
}

std::optional<double> ChartDataProcessor::calculate_price_change(std::span<const RawTransaction> transactions,
                                                                 std::uint64_t hours, std::int64_t now_ms) {
    return price_change(trades_oldest_first(transactions), hours, now_ms);
}

TokenStats ChartDataProcessor::get_token_stats(std::span<const RawTransaction> transactions) {
    // One clock reading serves all the windows, so the hour and the day end at the same instant.
    return get_token_stats(transactions, core::now_millis());
}

TokenStats ChartDataProcessor::get_token_stats(std::span<const RawTransaction> transactions, std::int64_t now_ms) {
    TokenStats stats;
    // A list holds at most what fits in memory: its size fits the count.
    stats.total_transactions = static_cast<std::int64_t>(transactions.size());
    for (const auto& t : transactions) {
        // A record of another type raises only the total, so buys and sells may add up to less
        // than it.
        if (t.tx_type == "buy") ++stats.buy_count;
        if (t.tx_type == "sell") ++stats.sell_count;
    }

    const auto trades = trades_oldest_first(transactions);
    // The counts above are kept, the prices stay at zero, and back() is never called on an empty
    // list.
    if (trades.empty()) return stats;
    stats.current_price = trades.back()->price;
    stats.market_cap = trades.back()->market_cap_sol;
    // A change that cannot be computed becomes 0.0, but a non-finite one is still a value and
    // passes through.
    stats.price_change_1h = price_change(trades, 1, now_ms).value_or(0.0);
    stats.price_change_total = price_change(trades, kDayHours, now_ms).value_or(0.0);

    const std::int64_t day_start = window_start(now_ms, kDayHours);
    for (const RawTransaction* t : trades) {
        // A trade exactly on the boundary counts, and fabs lets an amount add to the volume
        // whatever its sign.
        if (t->timestamp_ms >= day_start) stats.volume_24h += std::fabs(t->sol_amount);
    }
    return stats;
}

}  // namespace vexarin::cache::charts
