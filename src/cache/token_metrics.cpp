#include "cache/token_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "cache/chart_data_processor.hpp"

namespace vexarin::cache {
namespace {

std::int32_t holder_estimate(std::size_t distinct_wallets) {
    if (distinct_wallets == 0) return 0;
    constexpr auto kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    const double wallets = static_cast<double>(distinct_wallets);
    const double estimate = std::min(std::floor(wallets * 2.5), kMax);
    return std::max<std::int32_t>(static_cast<std::int32_t>(std::max(estimate, std::min(wallets, kMax))), 1);
}

double share_of_largest(std::vector<double>& holdings, std::optional<double> total_supply) {
    if (holdings.empty()) return 0.0;
    // The top tenth, rounded up: 10 holders give 1, 11 give 2, 25 give 3.
    const std::size_t k = std::clamp<std::size_t>((holdings.size() + 9) / 10, 1, holdings.size());
    // The k largest, then those from the largest down (NaN never gets here).
    const auto kth = holdings.begin() + static_cast<std::ptrdiff_t>(k);
    if (k < holdings.size()) std::nth_element(holdings.begin(), kth - 1, holdings.end(), std::greater<>());
    std::sort(holdings.begin(), kth, std::greater<>());
    double top = 0.0;
    for (std::size_t i = 0; i < k; ++i) top += holdings[i];
    double share = top / *total_supply * 100.0;
    if (share < 0.0) share = 0.0;
    if (share > 100.0) share = 100.0;
    return share;
}

// How far the newest 30 % of a token's trades (by count, at least one) run
// above the mean of all of them, in percent, 0 to 100.
std::size_t explosion_recent_count(std::size_t n) { return std::max<std::size_t>(n * 30 / 100, 1); }

double explosion_score_from(double total, double recent_total, std::size_t n, std::size_t recent) {
    const double overall_mean = total / static_cast<double>(n);
    if (!(overall_mean > 0.0)) return 0.0;
    const double recent_mean = recent_total / static_cast<double>(recent);
    const double score = (recent_mean / overall_mean - 1.0) * 100.0;
    if (std::isnan(score)) return 0.0;
    return std::clamp(score, 0.0, 100.0);
}

template <class Record>
double explosion_score_of(std::span<const Record* const> oldest_first) {
    const std::size_t n = oldest_first.size();
    if (n < 10) return 0.0;
    const std::size_t recent = explosion_recent_count(n);
    double total = 0.0;
    for (const auto* t : oldest_first) total += t->sol_amount;
    double recent_total = 0.0;
    for (const auto* t : oldest_first.last(recent)) recent_total += t->sol_amount;
    return explosion_score_from(total, recent_total, n, recent);
}

}  // namespace

double calculate_explosion_score_ordered(std::span<const model::RawTransaction* const> oldest_first) {
    return explosion_score_of(oldest_first);
}

double calculate_explosion_score_ordered(std::span<const TradeRow* const> oldest_first) {
    return explosion_score_of(oldest_first);
}

std::optional<double> calculate_explosion_score_newest_first(std::span<const TradeRow> rows) {
    const std::size_t n = rows.size();
    // The order oldest_first() gives such a list: from its back, each run of
    // equal times in list order; the sums go in that order.
    for (std::size_t i = 1; i < n; ++i) {
        if (rows[i - 1].timestamp_ms < rows[i].timestamp_ms) return std::nullopt;
    }
    if (n < 10) return 0.0;
    const std::size_t recent = explosion_recent_count(n);
    double total = 0.0;
    double recent_total = 0.0;
    std::size_t position = 0;
    for (std::size_t end = n; end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1].timestamp_ms == rows[begin].timestamp_ms) --begin;
        for (std::size_t i = begin; i < end; ++i, ++position) {
            total += rows[i].sol_amount;
            if (position >= n - recent) recent_total += rows[i].sol_amount;
        }
        end = begin;
    }
    return explosion_score_from(total, recent_total, n, recent);
}

HolderFigures calculate_holder_figures(std::span<const model::RawTransaction> transactions,
                                       std::optional<double> total_supply) {
    thread_local TradeRows rows;
    fill_trade_rows(transactions, rows);
    return calculate_holder_figures(rows, total_supply);
}

HolderFigures calculate_holder_figures(const TradeRows& trades, std::optional<double> total_supply) {
    HolderFigures figures;
    if (trades.empty()) return figures;
    figures.holder_estimate = holder_estimate(trades.traders.count);

    if (!total_supply || !(*total_supply > 0.0)) return figures;
    // The share depends only on which balances are held, not on the wallets'
    // order: the largest are summed from the largest down.
    // Balances follow each wallet's trades from the oldest to the newest, as
    // the list's tally keeps them.
    thread_local std::vector<double> holdings;
    holdings = trades.positive_balances();
    figures.top_holders_ratio = share_of_largest(holdings, total_supply);
    return figures;
}

}  // namespace vexarin::cache
