// The optimiser's walk on a generated history: its figures, bit for bit, and
// its answer text against the records that the per-set simulation gives, the
// sharing of traded-token lists between sets, and the limit on an answer's
// size: the exact size counted, nothing kept once past it.

#include "backtest/optimizer.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backtest/grid.hpp"
#include "backtest/seeded_history.hpp"
#include "backtest/simulator.hpp"
#include "core/async_test_util.hpp"
#include "core/json.hpp"

namespace vexarin::backtest::test {
namespace {

std::shared_ptr<const History> small_history() {
    static const auto history = std::make_shared<const History>(seeded_history({.tokens = 60, .trades_per_token = 250, .seed = 11}));
    return history;
}

// The walk as it stood: every set simulated in walk order.
std::vector<BacktestResult> per_set_walk(const OptimizationParams& g, const History& history) {
    std::vector<BacktestResult> results;
    StrategyConfig c;
    for (c.entry_score = g.entry_score_min; c.entry_score <= g.entry_score_max; c.entry_score += g.entry_score_step)
    for (c.bundle_threshold = g.bundle_threshold_min; c.bundle_threshold <= g.bundle_threshold_max;
         c.bundle_threshold += g.bundle_threshold_step)
    for (c.bundle_timeframe_ms = g.bundle_timeframe_ms_min; c.bundle_timeframe_ms <= g.bundle_timeframe_ms_max;
         c.bundle_timeframe_ms += g.bundle_timeframe_ms_step)
    for (c.take_profit_pct = g.take_profit_min; c.take_profit_pct <= g.take_profit_max; c.take_profit_pct += g.take_profit_step)
    for (c.stop_loss_pct = g.stop_loss_min; c.stop_loss_pct <= g.stop_loss_max; c.stop_loss_pct += g.stop_loss_step)
    for (c.min_liquidity_usd = g.min_liquidity_min; c.min_liquidity_usd <= g.min_liquidity_max;
         c.min_liquidity_usd += g.min_liquidity_step)
    for (c.min_volume_24h = g.min_volume_24h_min; c.min_volume_24h <= g.min_volume_24h_max;
         c.min_volume_24h += g.min_volume_24h_step)
    for (c.min_buy_sell_ratio = g.min_buy_sell_ratio_min; c.min_buy_sell_ratio <= g.min_buy_sell_ratio_max;
         c.min_buy_sell_ratio += g.min_buy_sell_ratio_step)
        results.push_back(simulate_strategy(c, history));
    return results;
}

// The quick grid's per-set results on the small history, in walk order.
const std::vector<BacktestResult>& quick_records() {
    static const auto records = per_set_walk(quick_grid(), *small_history());
    return records;
}

std::vector<BacktestResult> sorted(std::vector<BacktestResult> results) {
    sort_by_total_pnl(results);
    return results;
}

core::Result<SearchResults> walk(const OptimizationParams& grid, std::shared_ptr<const History> history,
                                 SearchLimits limits = {}, const ProgressCallback& progress = nullptr) {
    auto threads = std::make_shared<SearchThreads>();
    return walk_grid(grid, std::move(history), calculate_total_combinations(grid), progress, *threads,
                     std::chrono::steady_clock::now(), limits);
}

std::string document_text(const std::vector<BacktestResult>& records) {
    core::OrderedJson document = core::OrderedJson::array();
    for (const auto& r : records) document.push_back(core::OrderedJson(r));
    return core::dump_json(document);
}

TEST(OptimizerAnswer, IsTheDocumentOfTheRecordsWithOneTokenListPerDistinctSet) {
    const auto history = small_history();
    const auto results = walk(quick_grid(), history);
    ASSERT_TRUE(results) << results.error();
    const auto expected = sorted(quick_records());
    ASSERT_EQ(results->size(), expected.size());
    const std::string text = answer_json_text(*results);
    EXPECT_EQ(text, document_text(expected));
    // Counted exactly while walked: the text is written into one string of its size.
    EXPECT_EQ(results->answer_bytes(), text.size());
    EXPECT_EQ(results->result(0), expected.front());
    // Exits do not change which tokens trade: every take-profit and stop-loss
    // pair of an entry setting shares its list.
    EXPECT_LE(results->list_count() * 10, results->size());
    std::size_t mints = 0;
    for (const auto& r : expected) mints += r.tokens_traded.size();
    EXPECT_GT(mints, 10'000u) << "the fixture must trade";
}

TEST(OptimizerAnswer, AGridWhoseAnswerWouldPassTheLimitIsRefusedWithItsExactSize) {
    const auto history = small_history();
    const auto expected = document_text(sorted(quick_records()));
    const std::uint64_t size = expected.size();
    const std::uint64_t sets = 8'640;
    struct Case {
        const char* name;
        std::uint64_t limit;
        bool answered;
    };
    const Case cases[] = {{"a limit far below", 200'000, false},
                          {"one byte short", size - 1, false},
                          {"exactly the answer's size", size, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SearchLimits limits;
        limits.max_answer_bytes = k.limit;
        const auto walked = walk(quick_grid(), history, limits);
        if (k.answered) {
            ASSERT_TRUE(walked) << walked.error();
            EXPECT_EQ(answer_json_text(*walked), expected);
            continue;
        }
        ASSERT_FALSE(walked);
        // The answer's exact size, and how many sets of its average size would fit.
        const auto fit = static_cast<std::uint64_t>(static_cast<unsigned __int128>(sets) * k.limit / size);
        const std::string& text = walked.error();
        EXPECT_EQ(text.rfind("Optimization too large: its answer would take ", 0), 0u) << text;
        EXPECT_NE(text.find(" MB (" + std::to_string(size) + " bytes) for its 8640 sets, each listing the tokens it "
                            "traded, more than the "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" MB an answer may take; narrow the grid to about " + std::to_string(fit) + " sets"),
                  std::string::npos)
            << text;
    }
}

// Results added past the bound are counted, not kept: what was kept is
// released at once, so a grid of any answer size holds the memory of the
// bound at most.
TEST(OptimizerAnswer, PastItsBoundKeepsNothingAndStillCountsTheAnswerExactly) {
    const auto history = small_history();
    const auto& records = quick_records();
    const std::uint64_t size = document_text(records).size();
    SearchResults results(history, size / 4);
    std::size_t kept_at_most = 0;
    for (const auto& r : records) {
        std::vector<std::uint32_t> tokens;
        for (const auto& mint : r.tokens_traded) {
            const auto& all = history->tokens();
            const auto at = std::find_if(all.begin(), all.end(), [&](const TokenHistory& t) { return t.mint == mint; });
            tokens.push_back(static_cast<std::uint32_t>(at - all.begin()));
        }
        BacktestResult figures = r;
        figures.tokens_traded.clear();
        results.add(figures, figures_text_bytes(figures), results.list_of(tokens));
        kept_at_most = std::max(kept_at_most, results.size());
        if (results.over_bound()) {
            EXPECT_EQ(results.size(), 0u);
            EXPECT_EQ(results.list_count(), 0u);
        }
    }
    EXPECT_TRUE(results.over_bound());
    EXPECT_EQ(results.answer_bytes(), size);
    EXPECT_EQ(results.sets(), records.size());
    EXPECT_GT(kept_at_most, 0u);
    EXPECT_LT(kept_at_most, records.size() / 3);
}

// Entry scores, bundles and floors that each take and drop tokens, exits from
// tight to wide, and float steps that do not divide their ranges.
OptimizationParams awkward_grid() {
    OptimizationParams g;
    g.entry_score_min = 30.0, g.entry_score_max = 75.0, g.entry_score_step = 15.0;
    g.bundle_threshold_min = 1, g.bundle_threshold_max = 12, g.bundle_threshold_step = 4;
    g.bundle_timeframe_ms_min = 0, g.bundle_timeframe_ms_max = 2500, g.bundle_timeframe_ms_step = 1250;
    g.take_profit_min = 0.0, g.take_profit_max = 0.7, g.take_profit_step = 0.1;
    g.stop_loss_min = 1.0, g.stop_loss_max = 1.3, g.stop_loss_step = 0.1;
    g.min_liquidity_min = 0.0, g.min_liquidity_max = 9000.0, g.min_liquidity_step = 3000.0;
    g.min_volume_24h_min = 0.0, g.min_volume_24h_max = 300.0, g.min_volume_24h_step = 300.0;
    g.min_buy_sell_ratio_min = 0.8, g.min_buy_sell_ratio_max = 1.3, g.min_buy_sell_ratio_step = 0.5;
    return g;
}

// Every field of a result, each number as its bits (0.0 and -0.0 differ, a
// NaN equals itself), the mints as they are.
std::vector<std::uint64_t> bits_of(const BacktestResult& r) {
    const auto& c = r.config;
    return {std::bit_cast<std::uint64_t>(c.entry_score), c.bundle_threshold,
            static_cast<std::uint64_t>(c.bundle_timeframe_ms), std::bit_cast<std::uint64_t>(c.take_profit_pct),
            std::bit_cast<std::uint64_t>(c.stop_loss_pct), std::bit_cast<std::uint64_t>(c.min_liquidity_usd),
            std::bit_cast<std::uint64_t>(c.min_volume_24h), std::bit_cast<std::uint64_t>(c.min_buy_sell_ratio),
            c.ignore_stop_loss, c.ignore_take_profit, c.ignore_trailing_stop, r.total_trades, r.winning_trades,
            r.losing_trades, std::bit_cast<std::uint64_t>(r.win_rate), std::bit_cast<std::uint64_t>(r.total_pnl),
            std::bit_cast<std::uint64_t>(r.average_pnl), std::bit_cast<std::uint64_t>(r.max_drawdown),
            std::bit_cast<std::uint64_t>(r.sharpe_ratio), std::bit_cast<std::uint64_t>(r.profit_factor),
            std::bit_cast<std::uint64_t>(r.average_win), std::bit_cast<std::uint64_t>(r.average_loss),
            std::bit_cast<std::uint64_t>(r.largest_win), std::bit_cast<std::uint64_t>(r.largest_loss),
            static_cast<std::uint64_t>(r.average_hold_time_ms)};
}

// One core is left to the agent's own threads, out of the cores it may use.
TEST(SearchWorkers, AreTheUsableCoresLessOneAtLeastOneAtMostFour) {
    const struct {
        std::size_t cores;
        unsigned workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {5, 4}, {64, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cores);
        SearchLimits limits;
        limits.usable_cores = [&c] { return c.cores; };
        EXPECT_EQ(search_workers(limits), c.workers);
        limits.workers = 7;  // as the caller asks
        EXPECT_EQ(search_workers(limits), 7u);
    }
}

// The cores counted are those of the agent's CPU set (taskset, a container's
// cpuset), not the machine's: a thread narrowed to one or two CPUs gets one
// worker, however many cores the machine has.
TEST(SearchWorkers, FollowTheCallingThreadsCpuSet) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
    }
    ASSERT_FALSE(cpus.empty());
    for (std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
        if (cpus.size() < allowed) continue;
        SCOPED_TRACE(allowed);
        // On a thread of its own, so the test's thread keeps its mask.
        std::optional<unsigned> seen;
        std::thread narrowed([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) return;
            seen = search_workers(SearchLimits{});
        });
        narrowed.join();
        ASSERT_TRUE(seen.has_value()) << "the thread's CPU set could not be narrowed";
        EXPECT_EQ(*seen, 1u);
    }
}

TEST(OptimizerWalk, GivesThePerSetFiguresToTheLastBitWithTheSameProgressOnAnyNumberOfWorkers) {
    const auto history = small_history();
    struct Case {
        const char* name;
        OptimizationParams grid;
        unsigned workers;
    };
    const Case cases[] = {{"quick grid, one worker", quick_grid(), 1},
                          {"quick grid, three workers", quick_grid(), 3},
                          {"awkward grid, two workers", awkward_grid(), 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto walked = per_set_walk(k.grid, *history);
        // The reports the per-set walk makes: the best so far at every 100th set.
        std::vector<std::tuple<std::uint64_t, double, double, std::optional<StrategyConfig>>> expected_reports;
        double best_pnl = std::numeric_limits<double>::lowest(), best_win_rate = 0.0;
        std::optional<StrategyConfig> best;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            if (walked[i].total_pnl > best_pnl) {
                best_pnl = walked[i].total_pnl;
                best_win_rate = walked[i].win_rate;
                best = walked[i].config;
            }
            if ((i + 1) % PROGRESS_EVERY == 0) expected_reports.emplace_back(i + 1, best_pnl, best_win_rate, best);
        }
        std::vector<std::tuple<std::uint64_t, double, double, std::optional<StrategyConfig>>> reports;
        SearchLimits limits;
        limits.workers = k.workers;
        const auto results = walk(k.grid, history, limits, [&reports](const OptimizationProgress& p) {
            reports.emplace_back(p.completed, p.best_pnl, p.best_win_rate, p.best_config);
        });
        ASSERT_TRUE(results) << results.error();
        const auto expected = sorted(walked);
        ASSERT_EQ(results->size(), expected.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto got = results->result(i);
            if (bits_of(got) != bits_of(expected[i]) || got.tokens_traded != expected[i].tokens_traded) ++differing;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(reports, expected_reports);
    }
}

TEST(OptimizerWalk, RefusesBeforeAnyWorkAGridWhoseEntrySettingsWouldReadTheTradesTooOften) {
    const auto history = small_history();
    SearchLimits limits;
    // The quick grid: 32 bundle blocks, each reading the trades once for its
    // bundles and once per each of its 3 liquidity floors.
    limits.max_trade_scans = 32 * 4 * history->size() - 1;
    const auto refused = walk(quick_grid(), history, limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Optimization too large: its entry settings would scan the stored trades ", 0), 0u)
        << refused.error();
    limits.max_trade_scans += 1;
    EXPECT_TRUE(walk(quick_grid(), history, limits));
}

// A search that fails by an exception (memory) is answered with its text; the
// agent goes on, and so do its searches.
TEST(SearchThreadsRun, AnExceptionEndsTheSearchWithItsTextNotTheAgent) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    auto threads = std::make_shared<SearchThreads>();
    auto ended = [&](std::function<core::Result<int>(const SearchThreads&)> work) {
        auto outcome = core::test::spawn(io, threads->run<int>(std::move(work)));
        while (outcome->pending()) io.run_one();
        EXPECT_FALSE(outcome->error);
        return outcome->value.value_or(core::Result<int>::failure("no answer"));
    };
    const auto failed = ended([](const SearchThreads&) -> core::Result<int> { throw std::bad_alloc(); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Optimization failed: std::bad_alloc");
    const auto answered = ended([](const SearchThreads&) -> core::Result<int> { return 7; });
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, 7);
}

}  // namespace
}  // namespace vexarin::backtest::test
