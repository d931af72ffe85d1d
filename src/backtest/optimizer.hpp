// The parameter optimiser: walks every set of a grid (grid.hpp), replays each
// over the stored feed trades loaded once per run, keeps every result, tracks
// the best by total profit and reports progress every 100 sets.
//
//   ParameterOptimizer optimizer(pool);
//   auto results = co_await optimizer.optimize(grid, on_progress, *threads);   // best total_pnl first
//
// The walk runs on a thread of its own (search_threads.hpp), its sets
// computed on a few more; progress reports are made on the walk's thread, in
// order. A run returns every result sorted by
// total_pnl from highest to lowest, equal figures in walk order; or the load's
// error text, before any set is simulated. Sets that trade the same tokens
// share one list of them (search_results.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backtest/history.hpp"
#include "backtest/records.hpp"
#include "backtest/search_results.hpp"
#include "backtest/search_threads.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::backtest {

using ProgressCallback = std::function<void(const OptimizationProgress&)>;

inline constexpr std::uint64_t PROGRESS_EVERY = 100;

// The most threads one search computes on besides its own.
inline constexpr unsigned MAX_SEARCH_WORKERS = 4;
// The most times a search's entry settings may read the stored trades over:
// each bundle threshold and window, per entry score, reads them once for its
// bundles and once per liquidity floor for its entries. The quick grid over
// two million trades reads them 208 million times over.
inline constexpr std::uint64_t MAX_TRADE_SCANS = 20'000'000'000ull;

// What one search may take: the text of its answer (search_results.hpp), the
// reading of the stored trades, and threads.
struct SearchLimits {
    std::uint64_t max_answer_bytes = MAX_ANSWER_BYTES;
    std::uint64_t max_trade_scans = MAX_TRADE_SCANS;
    unsigned workers = 0;  // 0: one less than the usable cores, at least 1, at most MAX_SEARCH_WORKERS
    // The cores the agent may run on; empty: those of the calling thread's
    // CPU set (core::usable_cores).
    std::function<std::size_t()> usable_cores;
};

// The search's threads: `workers` when set, else the cores the agent may run
// on less one left to the agent's own threads, at least 1 and at most
// MAX_SEARCH_WORKERS.
unsigned search_workers(const SearchLimits& limits);
// "Optimization too large: its entry settings would scan …".
std::string too_much_work_text(std::uint64_t scans, std::uint64_t max_scans);

// "Optimization too large: its answer would take …; narrow the grid to about
// {n} sets", n the sets of this grid's average size that fit the bound.
std::string too_large_text(std::uint64_t answer_bytes, std::uint64_t sets, std::uint64_t max_answer_bytes);

// The walk over an already loaded history: the sets computed block by block
// (grid_blocks.hpp) on search_workers(limits) threads of lower priority, and
// taken on the calling thread in walk order: a progress report after each
// 100th, stopping early (with SEARCH_STOPPED) when `threads` says so;
// refused before any work with too_much_work_text, and after the walk with
// too_large_text when the answer's text would pass its limit (the walk keeps
// nothing more once it would: search_results.hpp). `started` is the run's
// start. The figures are those of simulate_strategy for each set, to the last
// bit.
core::Result<SearchResults> walk_grid(const OptimizationParams& grid, std::shared_ptr<const History> history,
                                      std::uint64_t total, const ProgressCallback& progress,
                                      const SearchThreads& threads, std::chrono::steady_clock::time_point started,
                                      const SearchLimits& limits = {});

// Highest total_pnl first; equal figures keep their order; NaN last.
void sort_by_total_pnl(std::vector<BacktestResult>& results);

class ParameterOptimizer {
public:
    explicit ParameterOptimizer(std::shared_ptr<database_pool::DatabasePool> pool) : pool_(std::move(pool)) {}

    core::Task<core::Result<SearchResults>> optimize(OptimizationParams grid, ProgressCallback progress,
                                                     std::shared_ptr<SearchThreads> threads, SearchLimits limits = {});
    core::Task<core::Result<SearchResults>> quick_optimize(ProgressCallback progress,
                                                           std::shared_ptr<SearchThreads> threads,
                                                           SearchLimits limits = {});

    // Every stored feed trade ("Failed to load transactions: {e}").
    core::Task<core::Result<History>> load_transactions();
    // The stored feed trades as this optimiser first loaded them: the page's
    // simulations follow every parameter change, so they replay one load
    // rather than reading the whole table again each time; init_optimizer
    // builds a new optimiser, and so a new load, whenever the page is shown
    // or refreshed. A failed load is not kept: the next call tries again.
    core::Task<core::Result<std::shared_ptr<const History>>> loaded_history();
    // When that load finished, Unix milliseconds (0 before it): the page says
    // how old the figures it shows are.
    std::int64_t history_loaded_at() const { return history_loaded_at_; }

    const std::shared_ptr<database_pool::DatabasePool>& pool() const { return pool_; }

private:
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::shared_ptr<const History> history_;
    std::int64_t history_loaded_at_ = 0;
};

}  // namespace vexarin::backtest
