// The two commands on results the page already holds: re-sorting and
// cutting them, and their CSV export.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "backtest/commands.hpp"
#include "core/number_text.hpp"

namespace vexarin::backtest {
namespace {

using Key = double (*)(const BacktestResult&);

// Picks the getter for one metric; the captureless lambdas convert to the plain function pointer
// Key. Names must match exactly, case included, and any other name gives nullptr, which
// top_results turns into its error text.
Key sort_key(std::string_view sort_by) {
    if (sort_by == "pnl") return [](const BacktestResult& r) { return r.total_pnl; };
    if (sort_by == "win_rate") return [](const BacktestResult& r) { return r.win_rate; };
    if (sort_by == "sharpe") return [](const BacktestResult& r) { return r.sharpe_ratio; };
    if (sort_by == "profit_factor") return [](const BacktestResult& r) { return r.profit_factor; };
    return nullptr;
}

}  // namespace

core::Result<std::vector<BacktestResult>> top_results(std::vector<BacktestResult> results, std::string_view sort_by,
                                                      std::uint64_t limit) {
    // The metric is checked before any sorting, so an unknown name fails even for an empty list.
    const Key key = sort_key(sort_by);
    if (key == nullptr) {
        return core::Result<std::vector<BacktestResult>>::failure(fmt::format("Unknown sort metric: {}", sort_by));
    }
    // Highest first, equal keys in the order sent, NaN last: a strict weak order.
    std::stable_sort(results.begin(), results.end(), [key](const BacktestResult& a, const BacktestResult& b) {
        const double x = key(a), y = key(b);
        // A NaN compares false both ways, so without these two tests it would count as equal to
        // both 5 and 3, which are not equal to each other, and stable_sort could not rely on the
        // order.
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x > y;
    });
    // resize() would pad a short list with default results, hence the test: a limit of 10 on 3
    // results keeps 3, and a limit of 0 keeps none.
    if (limit < results.size()) results.resize(static_cast<std::size_t>(limit));
    return results;
}

std::string results_csv(const std::vector<BacktestResult>& results) {
    std::string text =
        "entry_score,bundle_threshold,bundle_timeframe_ms,take_profit_pct,stop_loss_pct,min_liquidity_usd,"
        "min_volume_24h,min_buy_sell_ratio,total_trades,win_rate,total_pnl,average_pnl,max_drawdown,sharpe_ratio,"
        "profit_factor\n";
    for (const auto& r : results) {
        const auto& c = r.config;
        // The fifteen values follow the header's column order, so a new column has to go into
        // both. An empty list yields the header line alone.
        text += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", core::format_float(c.entry_score),
                            c.bundle_threshold, c.bundle_timeframe_ms, core::format_float(c.take_profit_pct),
                            core::format_float(c.stop_loss_pct), core::format_float(c.min_liquidity_usd),
                            core::format_float(c.min_volume_24h), core::format_float(c.min_buy_sell_ratio),
                            r.total_trades, core::format_fixed(r.win_rate, 2), core::format_fixed(r.total_pnl, 4),
                            core::format_fixed(r.average_pnl, 4), core::format_fixed(r.max_drawdown, 4),
                            core::format_fixed(r.sharpe_ratio, 4), core::format_fixed(r.profit_factor, 4));
    }
    return text;
}

}  // namespace vexarin::backtest
