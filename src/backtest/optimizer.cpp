/*
 * Runs a parameter search in two stages that meet in one bounded queue. The coroutines load the
 * trades and hand a walk to the search thread; the walk starts worker threads that compute blocks
 * of sets ahead of it, then takes the blocks strictly in order. Results, the best set so far and
 * progress reports are handled on the walking thread alone, so they need no lock; the workers and
 * the walk share only the block slots and counters under one mutex. Two limits frame the work: the
 * trade reads are checked before any block is computed, the answer's size after the last one.
 */
#include "backtest/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "backtest/grid.hpp"
#include "backtest/grid_blocks.hpp"
#include "backtest/history_load.hpp"
#include "backtest/simulator.hpp"
#include "core/cpu_cores.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"

namespace vexarin::backtest {
namespace {

const core::Logger LOG{"vexarin::backtest::optimizer"};

// Uses the steady clock, so a change of the system time during a search cannot bend the elapsed
// figure or the estimate made from it.
double seconds_since(std::chrono::steady_clock::time_point started) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    return static_cast<double>(ns.count()) / 1e9;
}

// The estimate assumes that the remaining sets take as long as the average so far. With 300 of
// 1200 sets done in 6 seconds the rate is 50 per second, 900 are left, and the estimate is 18
// seconds at 25 percent. A zero total or zero elapsed time gives 0 rather than a division by zero.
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
        // NaN needs its own tests: a plain > would make it equivalent to every number, which is
        // not a strict weak ordering, and std::stable_sort is undefined without one. Two NaNs
        // compare as equal here, since the first test answers for both.
        if (std::isnan(a.total_pnl)) return false;
        if (std::isnan(b.total_pnl)) return true;
        return a.total_pnl > b.total_pnl;
    });
}

std::string too_large_text(std::uint64_t answer_bytes, std::uint64_t sets, std::uint64_t max_answer_bytes) {
    // Scales the set count by limit over size: 1000 sets taking 400 MB against a limit of 100 MB
    // give 250. The product is taken in 128 bits because sets times bytes can pass 64, and the
    // division comes last so that little is lost to rounding.
    const auto fit = answer_bytes == 0 ? 0
                                       : static_cast<std::uint64_t>(static_cast<unsigned __int128>(sets) *
                                                                    max_answer_bytes / answer_bytes);
    const auto megabytes = [](std::uint64_t bytes) { return core::format_fixed(static_cast<double>(bytes) / (1 << 20), 1); };
    return fmt::format(
        "Optimization too large: its answer would take {} MB ({} bytes) for its {} sets, each listing the tokens it "
        "traded, more than the {} MB an answer may take; narrow the grid to about {} sets",
        megabytes(answer_bytes), answer_bytes, sets, megabytes(max_answer_bytes), fit);
}

namespace {

// A block as the walk takes it: its sets, and the length of each set's
// figures in the answer's text.
struct ReadyBlock {
    SetBlock sets;
    std::vector<std::uint64_t> figures_bytes;
};

// Computes the blocks of a grid ahead of the walk on a few threads of lower
// priority than the agent's own, at most `window` blocks ahead of the one
// the walk takes, so that what waits in memory stays small.
class BlockWorkers {
public:
    BlockWorkers(const History& history, const ExitIndex& exits, const GridValues& values, unsigned workers)
        : history_(history), exits_(exits), values_(values), ready_(values.blocks()) {
        // Two blocks per worker, set before the first thread starts because work() reads it. With
        // 4 workers blocks 0 to 7 may be claimed at the start, and block 8 only once block 0 has
        // been taken.
        window_ = 2 * static_cast<std::size_t>(workers);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    // Also the way out when the walk stops early: workers waiting for room wake and return, while
    // one in the middle of a block finishes it first, so the join can last as long as one block.
    // The members are destroyed only after every thread has ended.
    ~BlockWorkers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }
    BlockWorkers(const BlockWorkers&) = delete;
    BlockWorkers& operator=(const BlockWorkers&) = delete;

    // Block b, once computed (blocks are taken in order), or why it was not.
    core::Result<ReadyBlock> take(std::size_t b) {
        std::unique_lock lock(mutex_);
        // A failure in any block ends this wait, even if block b itself was still being computed.
        // A block that is already in its slot is handed out all the same, because the slot is
        // looked at before the failure text.
        changed_.wait(lock, [&] { return ready_[b].has_value() || !failed_.empty(); });
        if (!ready_[b]) return core::Result<ReadyBlock>::failure(failed_);
        ReadyBlock block = std::move(*ready_[b]);
        // Moving the block out leaves the optional engaged, so it is reset to mark the slot empty.
        // A second take of the same block would therefore find nothing and wait.
        ready_[b].reset();
        // Moves the window on by one block, which is what lets a waiting worker claim the next.
        // The notification must reach all waiters, since the walk and the workers share one
        // condition variable.
        taken_ = b + 1;
        lock.unlock();
        changed_.notify_all();
        return block;
    }

private:
    void work() {
        lower_search_priority();
        for (;;) {
            std::size_t b = 0;
            {
                std::unique_lock lock(mutex_);
                // The wait ends for two kinds of reason: there is nothing more to do (stop,
                // failure, all blocks claimed), or there is room in the window. The test after it
                // tells them apart, so claiming a block below always has a valid index.
                changed_.wait(lock, [&] {
                    return stop_ || !failed_.empty() || next_ >= ready_.size() || next_ < taken_ + window_;
                });
                if (stop_ || !failed_.empty() || next_ >= ready_.size()) return;
                // Claimed under the lock, so no two workers compute the same block; the computing
                // itself runs unlocked. Blocks may finish out of order, and the slots put them
                // back in order for take().
                b = next_++;
            }
            // A failure (memory) ends the search with its text, never the agent.
            std::optional<ReadyBlock> block;
            std::string failure;
            try {
                block = ReadyBlock{compute_block(history_, exits_, values_, b), {}};
                block->figures_bytes.reserve(block->sets.figures.size());
                // Measured here rather than in the walk, so that the single walking thread only
                // has to add the lengths up.
                for (const auto& f : block->sets.figures) block->figures_bytes.push_back(figures_text_bytes(f));
            } catch (const std::exception& e) {
                failure = e.what();
            }
            {
                std::lock_guard lock(mutex_);
                if (block) {
                    ready_[b] = std::move(block);
                } else {
                    // The prefix keeps failed_ from being empty even when the exception has no
                    // text; an empty failed_ means that nothing failed.
                    failed_ = "Optimization failed: " + failure;
                }
            }
            changed_.notify_all();
        }
    }

    // References, not copies: the history, exit index and grid values must outlive this object.
    const History& history_;
    const ExitIndex& exits_;
    const GridValues& values_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // One slot per block, empty before the block is computed and again after it is taken.
    std::vector<std::optional<ReadyBlock>> ready_;
    // next_ is the first block not yet claimed, taken_ the one after the last block taken. Both
    // change only under mutex_.
    std::size_t next_ = 0, taken_ = 0, window_ = 2;
    bool stop_ = false;
    std::string failed_;
    std::vector<std::thread> threads_;
};

}  // namespace

unsigned search_workers(const SearchLimits& limits) {
    // An explicit count is used as it stands and is not held to MAX_SEARCH_WORKERS. Otherwise 8
    // cores give 4 workers, 3 give 2, and 1 gives 1.
    if (limits.workers > 0) return limits.workers;
    // The CPU set, not the machine: under taskset or a container's cpuset the
    // machine's count would run more threads than the agent has cores.
    const std::size_t cores = limits.usable_cores ? limits.usable_cores() : core::usable_cores();
    // Leave a core to the agent's own threads; never more than four.
    const std::size_t workers = cores > 1 ? cores - 1 : 1;
    return static_cast<unsigned>(std::min<std::size_t>(workers, MAX_SEARCH_WORKERS));
}

// Both figures are cut to whole millions, so 208,900,000 reads as 208.
std::string too_much_work_text(std::uint64_t scans, std::uint64_t max_scans) {
    return fmt::format(
        "Optimization too large: its entry settings would scan the stored trades {} million times over (at most {} "
        "million); narrow the entry score, bundle and liquidity ranges",
        scans / 1'000'000, max_scans / 1'000'000);
}

core::Result<SearchResults> walk_grid(const OptimizationParams& g, std::shared_ptr<const History> shared,
                                      std::uint64_t total, const ProgressCallback& progress,
                                      const SearchThreads& threads, std::chrono::steady_clock::time_point started,
                                      const SearchLimits& limits) {
    const History& history = *shared;
    SearchResults results(shared, limits.max_answer_bytes);
    // The lowest finite value rather than 0, so that a first set with a loss still becomes the
    // best.
    double best_pnl = std::numeric_limits<double>::lowest();
    double best_win_rate = 0.0;
    std::optional<StrategyConfig> best;
    std::uint64_t completed = 0;
    const GridValues values = grid_values(g);
    if (!values.empty()) {
        // Each block reads every stored trade once for its bundles and once
        // per liquidity floor for its entries; the rest is per entry.
        const unsigned __int128 scans = static_cast<unsigned __int128>(values.blocks()) *
                                        (1 + values.min_liquidity.size()) * std::max<std::size_t>(history.size(), 1);
        // The product is kept in 128 bits, so a huge grid cannot wrap round to a small count and
        // pass. For example 10 blocks, 3 liquidity floors and 1000 trades make 10 × 4 × 1000 =
        // 40,000 reads. An empty history counts as one trade, which keeps the number of blocks
        // limited even then.
        if (scans > limits.max_trade_scans) {
            // Clamped for the message only: a plain cast would drop the high bits and show a small
            // number.
            const auto shown = scans > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                                : static_cast<std::uint64_t>(scans);
            return core::Result<SearchResults>::failure(too_much_work_text(shown, limits.max_trade_scans));
        }
        results.reserve(static_cast<std::size_t>(values.sets()));
        const ExitIndex exits(history);
        // Declared after the history, exit index and values it refers to, so on every return its
        // destructor joins the threads before those are gone.
        BlockWorkers workers(history, exits, values, search_workers(limits));
        for (std::size_t b = 0; b < values.blocks(); ++b) {
            auto taken = workers.take(b);
            if (!taken) return core::Result<SearchResults>::failure(taken.error());
            const SetBlock& block = taken->sets;
            std::vector<SearchResults::List> list_of(block.groups.size());
            // Turns the block's group numbers into lists held by the results, once per group; each
            // set below then finds its list through group_of.
            for (std::size_t k = 0; k < block.groups.size(); ++k) list_of[k] = results.list_of(block.groups[k]);
            for (std::size_t k = 0; k < block.figures.size(); ++k) {
                if (threads.before_set) threads.before_set(completed);
                // Asked before each set, after the hook, so a stop raised by the hook already
                // keeps this set out.
                if (threads.stopping()) return core::Result<SearchResults>::failure(std::string(SEARCH_STOPPED));
                const BacktestResult& result = block.figures[k];
                // Strictly greater, so of equal totals the earliest in walk order stays best, and
                // a NaN total never becomes it.
                if (result.total_pnl > best_pnl) {
                    best_pnl = result.total_pnl;
                    best_win_rate = result.win_rate;
                    best = result.config;
                }
                results.add(result, taken->figures_bytes[k], list_of[block.group_of[k]]);
                ++completed;
                // Counted after the set is added, so a report includes it. A walk of 250 sets
                // reports at 100 and 200; the last 50 get no report of their own.
                if (completed % PROGRESS_EVERY == 0 && progress) {
                    progress(progress_of(total, completed, best, best_pnl, best_win_rate, seconds_since(started)));
                }
            }
        }
    }
    LOG.info("✅ Optimization complete in {}s", core::format_fixed(seconds_since(started), 2));
    LOG.info("🏆 Best config found - P&L: {} SOL, Win Rate: {}%", core::format_fixed(best_pnl, 4),
             core::format_fixed(best_win_rate, 1));
    if (results.over_bound()) {
        auto refused = too_large_text(results.answer_bytes(), results.sets(), limits.max_answer_bytes);
        LOG.warn("⚠️ {}", refused);
        return core::Result<SearchResults>::failure(std::move(refused));
    }
    results.sort_by_total_pnl();
    return results;
}

core::Task<core::Result<History>> ParameterOptimizer::load_transactions() { return load_history(*pool_); }

core::Task<core::Result<std::shared_ptr<const History>>> ParameterOptimizer::loaded_history() {
    if (!history_) {
        auto loading = load_transactions();
        auto loaded = co_await std::move(loading);
        if (!loaded) co_return loaded.take_error();
        // Shared and const, so a caller can go on using this load after the optimiser has been
        // replaced.
        history_ = std::make_shared<const History>(std::move(loaded).value());
        // Wall-clock time, unlike the search timings, because the value is shown as a point in
        // time.
        history_loaded_at_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    }
    co_return history_;
}

// The arguments are taken by value because the coroutine suspends, and a reference could outlive
// what the caller passed. Each run loads the trades afresh and leaves history_ alone.
core::Task<core::Result<SearchResults>> ParameterOptimizer::optimize(OptimizationParams grid, ProgressCallback progress,
                                                                     std::shared_ptr<SearchThreads> threads,
                                                                     SearchLimits limits) {
    using Answer = SearchResults;
    LOG.info("🚀 Starting parameter optimization...");
    // Taken before the load, so elapsed times and estimates include the time spent reading the
    // table.
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t total = calculate_total_combinations(grid);
    LOG.info("📊 Total combinations to test: {}", total);
    auto loading = load_transactions();
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return core::Result<Answer>::failure(loaded.error());
    LOG.info("📈 Loaded {} historical transactions", loaded->size());
    // History cannot be copied, while std::function needs a copyable callable; the shared pointer
    // lets the walk capture it, and the results hold on to it too.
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
