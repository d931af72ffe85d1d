#include "cache/comprehensive_score_measure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "core/dense_index.hpp"
#include "core/number_text.hpp"
#include "core/percent_change.hpp"

namespace vexarin::cache::scoring {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    if (const auto r = core::checked_sub(a, b)) return *r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Stored times below 10^12 are seconds (older creation rows).
std::int64_t as_millis(std::int64_t t) {
    if (t >= 1'000'000'000'000) return t;
    if (const auto r = core::checked_mul(t, std::int64_t{1000})) return *r;
    return std::numeric_limits<std::int64_t>::min();
}

enum AmountKind : std::uint8_t {
    NON_NEGATIVE = 0,  // value: |x| × 10^4 rounded as the text rounds
    NEGATIVE = 1,      // the same for a text that carries a minus sign
    WIDE = 2,          // value: the bits of x; its text is exact
    NOT_A_NUMBER = 3,
    PLUS_INFINITY = 4,
    MINUS_INFINITY = 5,
};

}  // namespace

namespace {

// The keys the rounding in floating point cannot settle: NaN, infinities,
// amounts near a half, wide amounts. Kept out of line so that the common
// case stays small enough to inline.
[[gnu::noinline]] AmountKey exact_amount_key(double x) {
    if (std::isnan(x)) return {0, NOT_A_NUMBER};
    if (std::isinf(x)) return {0, x > 0 ? PLUS_INFINITY : MINUS_INFINITY};
    const double a = std::fabs(x);
    // From 2^49 on a double is a multiple of 1/8: its four-decimal text is
    // its exact value, so distinct doubles have distinct texts.
    if (a >= 562949953421312.0) return {std::bit_cast<std::int64_t>(x), WIDE};
    // Below that, the text is |x| × 10^4 rounded to a whole number from the
    // exact binary value, ties to even, as printf rounds. |x| = m × 2^-s with
    // m < 2^53 and s ≥ 4, so m × 10^4 fits in 128 bits and the rounding is exact.
    const auto bits = std::bit_cast<std::uint64_t>(a);
    const auto biased = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int s = 1075 - (biased == 0 ? 1 : biased);
    std::uint64_t scaled = 0;
    if (s <= 100) {
        const unsigned __int128 p = static_cast<unsigned __int128>(m) * 10000u;
        const unsigned __int128 one = 1;
        unsigned __int128 q = p >> s;
        const unsigned __int128 rest = p & ((one << s) - 1);
        const unsigned __int128 half = one << (s - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
        scaled = static_cast<std::uint64_t>(q);
    }  // else: below 2^-47, rounds to 0
    return {static_cast<std::int64_t>(scaled), std::signbit(x) ? NEGATIVE : NON_NEGATIVE};
}

// amount_key, inlined into the per-trade loop.
[[gnu::always_inline]] inline AmountKey key_of(double x) {
    // Most amounts: |x| × 10^4 in floating point lies within 2^-13 of the
    // exact product below 2^40, so unless it is that close to a half, both
    // round to the same whole number. NaN and infinities fail the bound.
    const double scaled = std::fabs(x) * 10000.0;
    if (scaled < 1099511627776.0) {
        const double below = std::floor(scaled);
        const double above_half = scaled - below - 0.5;
        if (std::fabs(above_half) > 1.0 / 1024.0) {
            return {static_cast<std::int64_t>(above_half < 0.0 ? below : below + 1.0),
                    std::signbit(x) ? NEGATIVE : NON_NEGATIVE};
        }
    }
    return exact_amount_key(x);
}

}  // namespace

AmountKey amount_key(double x) { return key_of(x); }

TradeQuantities measure_trades(std::span<const model::RawTransaction> trades, std::int64_t now_ms,
                               std::vector<std::uint32_t>* trader_of_trade) {
    thread_local TradeRows rows;
    fill_trade_rows(trades, rows);
    if (trader_of_trade) trader_of_trade->assign(rows.traders.of_trade.begin(), rows.traders.of_trade.end());
    return measure_trades(rows, now_ms);
}

TradeQuantities measure_trades(const TradeRows& list, std::int64_t now_ms) {
    const std::span<const TradeRow> trades(list.rows);
    TradeQuantities q;
    q.trades = trades.size();
    q.min_price = std::numeric_limits<double>::infinity();
    if (trades.empty()) return q;

    // Volumes, price total and the per-trader picture are the list's tally
    // (kept by a window as trades come and go; every sum rounded once).
    const TallyFigures& tally = list.figures();
    double max_price = q.max_price, min_price = q.min_price;
    std::int64_t first = trades.front().timestamp_ms, last = trades.front().timestamp_ms;
    for (const TradeRow& t : trades) {
        first = std::min(first, t.timestamp_ms);
        last = std::max(last, t.timestamp_ms);
        max_price = std::max(max_price, t.price);
        min_price = std::min(min_price, t.price);
    }
    q.buy_volume = tally.sol_exact_buy;
    q.sell_volume = tally.sol_exact_sell;
    q.first_timestamp = first;
    q.last_timestamp = last;
    q.max_price = max_price;
    q.min_price = min_price;
    const double price_sum = tally.price_sum;
    const double n = static_cast<double>(q.trades);
    q.total_volume = q.buy_volume + q.sell_volume;
    q.avg_price = price_sum / n;

    q.age_ms = saturating_sub(now_ms, as_millis(q.first_timestamp));
    q.age_minutes = static_cast<double>(std::max<std::int64_t>(1, q.age_ms / 60'000));
    q.ms_since_last_trade = saturating_sub(now_ms, q.last_timestamp);
    q.minutes_since_last_trade = static_cast<double>(q.ms_since_last_trade / 60'000);

    if (q.sell_volume > 0.001) {
        q.volume_ratio = q.buy_volume / q.sell_volume;
    } else {
        q.volume_ratio = q.buy_volume > 0.0 ? 10.0 : 1.0;
    }
    const double newest_price = trades.front().price;
    const double oldest_price = trades.back().price;
    q.price_change = core::percent_change_from_positive(oldest_price, newest_price);
    q.trades_per_minute = n / q.age_minutes;

    q.unique_traders = tally.unique_traders;
    q.active_traders = tally.active_traders;
    q.heavy_traders = tally.heavy_traders;
    q.repeated_trades = tally.repeated_trades;
    // Every trader's volume together is every trade's.
    const double all = tally.sol_total;
    q.top_wallet_ratio = all > 0.0 ? tally.largest_trader_volume / all * 100.0 : 0.0;
    q.trades_per_trader = n / static_cast<double>(q.unique_traders);
    return q;
}

}  // namespace vexarin::cache::scoring
