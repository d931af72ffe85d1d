// The optimiser's walk on a generated history: its answer text against the
// document of the records that the per-set simulation gives, the sharing of
// traded-token lists between sets, and the limit on an answer's size.

#include "backtest/optimizer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "backtest/grid.hpp"
#include "backtest/seeded_history.hpp"
#include "backtest/simulator.hpp"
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

TEST(OptimizerAnswer, IsTheDocumentOfTheRecordsWithOneTokenListPerDistinctSet) {
    const auto history = small_history();
    const auto results = walk(quick_grid(), history);
    ASSERT_TRUE(results) << results.error();
    const auto expected = sorted(per_set_walk(quick_grid(), *history));
    ASSERT_EQ(results->size(), expected.size());
    core::OrderedJson document = core::OrderedJson::array();
    for (const auto& r : expected) document.push_back(core::OrderedJson(r));
    EXPECT_EQ(answer_json_text(*results), core::dump_json(document));
    EXPECT_EQ(results->result(0), expected.front());
    // Exits do not change which tokens trade: every take-profit and stop-loss
    // pair of an entry setting shares its list.
    EXPECT_LE(results->list_count() * 10, results->size());
    std::size_t mints = 0;
    for (const auto& r : expected) mints += r.tokens_traded.size();
    EXPECT_GT(mints, 10'000u) << "the fixture must trade";
}

TEST(OptimizerAnswer, AGridWhoseAnswerPassesTheLimitIsRefusedWhileWalked) {
    const auto history = small_history();
    SearchLimits limits;
    limits.max_answer_bytes = 200'000;
    const auto refused = walk(quick_grid(), history, limits);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Optimization too large: the results of "), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("narrow the grid"), std::string::npos) << refused.error();
    limits.max_answer_bytes = 2'000'000'000;
    EXPECT_TRUE(walk(quick_grid(), history, limits));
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
            if (!(results->result(i) == expected[i])) ++differing;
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

}  // namespace
}  // namespace vexarin::backtest::test
