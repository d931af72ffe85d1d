// The optimiser's walk on a generated history: its answer text against the
// document of the records that the per-set simulation gives, the sharing of
// traded-token lists between sets, and the limit on an answer's size.

#include "backtest/optimizer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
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

// The walk as it stood: every set simulated in walk order, then sorted.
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
    sort_by_total_pnl(results);
    return results;
}

core::Result<SearchResults> walk(const OptimizationParams& grid, std::shared_ptr<const History> history,
                                 SearchLimits limits = {}) {
    SearchThreads threads;
    return walk_grid(grid, std::move(history), calculate_total_combinations(grid), nullptr, threads,
                     std::chrono::steady_clock::now(), limits);
}

TEST(OptimizerAnswer, IsTheDocumentOfTheRecordsWithOneTokenListPerDistinctSet) {
    const auto history = small_history();
    const auto results = walk(quick_grid(), history);
    ASSERT_TRUE(results) << results.error();
    const auto expected = per_set_walk(quick_grid(), *history);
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

}  // namespace
}  // namespace vexarin::backtest::test
