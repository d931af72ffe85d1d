#include "backtest/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "backtest/grid.hpp"
#include "backtest/history_load.hpp"
#include "backtest/simulator.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"

namespace vexarin::backtest {
namespace {

const core::Logger LOG{"vexarin::backtest::optimizer"};

double seconds_since(std::chrono::steady_clock::time_point started) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    return static_cast<double>(ns.count()) / 1e9;
}

OptimizationProgress progress_of(std::uint64_t total, std::uint64_t completed, const std::optional<StrategyConfig>& best,
                                  double best_pnl, double best_win_rate, double elapsed) {
    OptimizationProgress p;
    p.total_combinations = total;
    p.completed = completed;
    p.progress_pct = total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total) * 100.0;
    p.best_config = best;
    p.best_pnl = best_pnl;
    p.best_win_rate = best_win_rate;
    p.elapsed_seconds = elapsed;
    // The walk may visit more sets than the count formula says: never a
    // negative estimate, and none at all once the count is reached.
    const double left = completed >= total ? 0.0 : static_cast<double>(total - completed);
    const double rate = elapsed > 0.0 ? static_cast<double>(completed) / elapsed : 0.0;
    p.estimated_remaining_seconds = left == 0.0 ? 0.0 : rate > 0.0 ? left / rate : 0.0;
    return p;
}

}  // namespace

void sort_by_total_pnl(std::vector<BacktestResult>& results) {
    std::stable_sort(results.begin(), results.end(), [](const BacktestResult& a, const BacktestResult& b) {
        if (std::isnan(a.total_pnl)) return false;
        if (std::isnan(b.total_pnl)) return true;
        return a.total_pnl > b.total_pnl;
    });
}

std::string too_large_text(std::uint64_t completed, std::uint64_t total, std::uint64_t max_answer_bytes) {
    return fmt::format(
        "Optimization too large: the results of {} of its {} sets would already pass the {} MB an answer may take; "
        "narrow the grid",
        completed, total, max_answer_bytes >> 20);
}

core::Result<SearchResults> walk_grid(const OptimizationParams& g, std::shared_ptr<const History> shared,
                                      std::uint64_t total, const ProgressCallback& progress,
                                      const SearchThreads& threads, std::chrono::steady_clock::time_point started,
                                      const SearchLimits& limits) {
    const History& history = *shared;
    SearchResults results(shared);
    double best_pnl = std::numeric_limits<double>::lowest();
    double best_win_rate = 0.0;
    std::optional<StrategyConfig> best;
    std::uint64_t completed = 0;
    std::uint64_t answer_bytes = 2;
    std::vector<std::uint32_t> traded;
    const auto& tokens = history.tokens();
    StrategyConfig c;
    for (c.entry_score = g.entry_score_min; c.entry_score <= g.entry_score_max; c.entry_score += g.entry_score_step) {
    for (c.bundle_threshold = g.bundle_threshold_min; c.bundle_threshold <= g.bundle_threshold_max;
         c.bundle_threshold += g.bundle_threshold_step) {
    for (c.bundle_timeframe_ms = g.bundle_timeframe_ms_min; c.bundle_timeframe_ms <= g.bundle_timeframe_ms_max;
         c.bundle_timeframe_ms += g.bundle_timeframe_ms_step) {
    for (c.take_profit_pct = g.take_profit_min; c.take_profit_pct <= g.take_profit_max;
         c.take_profit_pct += g.take_profit_step) {
    for (c.stop_loss_pct = g.stop_loss_min; c.stop_loss_pct <= g.stop_loss_max; c.stop_loss_pct += g.stop_loss_step) {
    for (c.min_liquidity_usd = g.min_liquidity_min; c.min_liquidity_usd <= g.min_liquidity_max;
         c.min_liquidity_usd += g.min_liquidity_step) {
    for (c.min_volume_24h = g.min_volume_24h_min; c.min_volume_24h <= g.min_volume_24h_max;
         c.min_volume_24h += g.min_volume_24h_step) {
    for (c.min_buy_sell_ratio = g.min_buy_sell_ratio_min; c.min_buy_sell_ratio <= g.min_buy_sell_ratio_max;
         c.min_buy_sell_ratio += g.min_buy_sell_ratio_step) {
        if (threads.before_set) threads.before_set(completed);
        if (threads.stopping()) return core::Result<SearchResults>::failure(std::string(SEARCH_STOPPED));
        const auto trades = simulate_trades(c, history);
        BacktestResult result = result_of(c, trades);
        result.tokens_traded.clear();
        // The tokens by their number: they are in mint order, as the trades.
        traded.clear();
        for (const auto& t : trades) {
            const auto at = std::lower_bound(tokens.begin(), tokens.end(), t.mint,
                                             [](const TokenHistory& token, const std::string& mint) { return token.mint < mint; });
            traded.push_back(static_cast<std::uint32_t>(at - tokens.begin()));
        }
        const std::uint32_t list = results.list_of(traded);
        answer_bytes += results.text_bytes(list) + 1;
        if (answer_bytes > limits.max_answer_bytes) {
            return core::Result<SearchResults>::failure(too_large_text(completed, total, limits.max_answer_bytes));
        }
        if (result.total_pnl > best_pnl) {
            best_pnl = result.total_pnl;
            best_win_rate = result.win_rate;
            best = c;
        }
        results.add(std::move(result), list);
        ++completed;
        if (completed % PROGRESS_EVERY == 0 && progress) {
            progress(progress_of(total, completed, best, best_pnl, best_win_rate, seconds_since(started)));
        }
    }}}}}}}}
    LOG.info("✅ Optimization complete in {}s", core::format_fixed(seconds_since(started), 2));
    LOG.info("🏆 Best config found - P&L: {} SOL, Win Rate: {}%", core::format_fixed(best_pnl, 4),
             core::format_fixed(best_win_rate, 1));
    results.sort_by_total_pnl();
    return results;
}

core::Task<core::Result<History>> ParameterOptimizer::load_transactions() { return load_history(*pool_); }

core::Task<core::Result<std::shared_ptr<const History>>> ParameterOptimizer::loaded_history() {
    if (!history_) {
        auto loading = load_transactions();
        auto loaded = co_await std::move(loading);
        if (!loaded) co_return loaded.take_error();
        history_ = std::make_shared<const History>(std::move(loaded).value());
        history_loaded_at_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    }
    co_return history_;
}

core::Task<core::Result<SearchResults>> ParameterOptimizer::optimize(OptimizationParams grid, ProgressCallback progress,
                                                                     std::shared_ptr<SearchThreads> threads,
                                                                     SearchLimits limits) {
    using Answer = SearchResults;
    LOG.info("🚀 Starting parameter optimization...");
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t total = calculate_total_combinations(grid);
    LOG.info("📊 Total combinations to test: {}", total);
    auto loading = load_transactions();
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return core::Result<Answer>::failure(loaded.error());
    LOG.info("📈 Loaded {} historical transactions", loaded->size());
    std::shared_ptr<const History> history = std::make_shared<History>(std::move(loaded).value());
    // Named before the co_await: g++ 12 destroys a temporary with captures in
    // an awaited expression twice.
    std::function<core::Result<Answer>(const SearchThreads&)> walk =
        [grid, history, progress = std::move(progress), total, started, limits](const SearchThreads& t) {
            return walk_grid(grid, history, total, progress, t, started, limits);
        };
    auto running = threads->run<Answer>(std::move(walk));
    auto walked = co_await std::move(running);
    co_return walked;
}

core::Task<core::Result<SearchResults>> ParameterOptimizer::quick_optimize(ProgressCallback progress,
                                                                           std::shared_ptr<SearchThreads> threads,
                                                                           SearchLimits limits) {
    auto running = optimize(quick_grid(), std::move(progress), std::move(threads), limits);
    auto results = co_await std::move(running);
    co_return results;
}

}  // namespace vexarin::backtest
