// Figures from a trade list alone: explosion score, holder estimate, the
// largest holders' share of the supply, and the buy and sell SOL volumes the
// score measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/comprehensive_score_measure.hpp"
#include "cache/rebuild_test_trades.hpp"
#include "cache/token_metrics.hpp"

namespace vexarin::cache {
namespace {

using test::make_trades;
using test::TradeSpec;

// `sizes` oldest first; the list is handed over newest first, as stored.
std::vector<model::RawTransaction> newest_first_with_sizes(const std::vector<double>& sizes) {
    std::vector<TradeSpec> specs;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        specs.push_back({static_cast<std::int64_t>(1'000 * (i + 1)), 1.0, "buy", sizes[i]});
    }
    std::reverse(specs.begin(), specs.end());
    return make_trades(specs);
}

struct ExplosionCase {
    std::string name;
    std::vector<double> sizes;  // oldest first
    double expected;
};

class ExplosionScore : public ::testing::TestWithParam<ExplosionCase> {};

TEST_P(ExplosionScore, ComparesTheNewestTradesWithTheAverage) {
    const auto& c = GetParam();
    const auto trades = newest_first_with_sizes(c.sizes);
    const auto before = trades;
    EXPECT_NEAR(calculate_explosion_score_ordered(charts::oldest_first(trades)), c.expected, 1e-9);
    EXPECT_EQ(trades, before);  // the list keeps its order
}

std::vector<double> repeat(std::size_t n, double v) { return std::vector<double>(n, v); }
std::vector<double> join(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExplosionScore,
    ::testing::Values(
        ExplosionCase{"NineTradesAreTooFew", join(repeat(6, 1), repeat(3, 100)), 0.0},
        ExplosionCase{"EqualSizes", repeat(10, 2), 0.0},
        // overall mean 1.6, newest three 3: (3 / 1.6 - 1) * 100
        ExplosionCase{"NewestThreeTripled", join(repeat(7, 1), repeat(3, 3)), 87.5},
        ExplosionCase{"SmallerNewestTradesGiveZero", join(repeat(7, 3), repeat(3, 1)), 0.0},
        ExplosionCase{"CappedAtOneHundred", join(repeat(7, 1), repeat(3, 50)), 100.0},
        ExplosionCase{"AllZero", repeat(12, 0), 0.0},
        ExplosionCase{"NegativeAverage", repeat(12, -1), 0.0},
        // 100 trades: the newest 30 count (70 of 1 SOL, 30 of 2: mean 1.3)
        ExplosionCase{"HundredTradesUseTheNewestThirty", join(repeat(70, 1), repeat(30, 2)), (2.0 / 1.3 - 1.0) * 100},
        // 13 trades: 13 * 30 / 100 = 3 in integers
        ExplosionCase{"RecentCountTruncates", join(repeat(10, 1), repeat(3, 2)), (2.0 / (16.0 / 13.0) - 1.0) * 100}),
    [](const auto& info) { return info.param.name; });

TEST(ExplosionScore, OrdersByTimeNotByListPosition) {
    // The big trades are the newest by time although listed first.
    auto trades = newest_first_with_sizes(join(repeat(7, 1), repeat(3, 3)));
    std::reverse(trades.begin(), trades.end());
    EXPECT_NEAR(calculate_explosion_score_ordered(charts::oldest_first(trades)), 87.5, 1e-9);
}

struct HolderCase {
    std::string name;
    std::vector<std::string> traders;
    std::int32_t expected;
};

class HolderEstimate : public ::testing::TestWithParam<HolderCase> {};
TEST_P(HolderEstimate, IsTwoAndAHalfPerWallet) {
    std::vector<TradeSpec> specs;
    std::int64_t at = 0;
    for (const auto& t : GetParam().traders) specs.push_back({++at, 1.0, at % 2 ? "buy" : "create", 1.0, t});
    EXPECT_EQ(calculate_holder_figures(make_trades(specs), std::nullopt).holder_estimate, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, HolderEstimate,
                         ::testing::Values(HolderCase{"Empty", {}, 0}, HolderCase{"OneWalletManyTrades", {"a", "a", "a"}, 2},
                                           HolderCase{"TwoWallets", {"a", "b"}, 5},
                                           HolderCase{"ThreeWallets", {"a", "b", "c", "a"}, 7},
                                           HolderCase{"FourWallets", {"a", "b", "c", "d"}, 10}),
                         [](const auto& info) { return info.param.name; });

struct TopHoldersCase {
    std::string name;
    std::vector<TradeSpec> oldest_first;
    std::optional<double> supply;
    double expected;
};

class TopHolders : public ::testing::TestWithParam<TopHoldersCase> {};
TEST_P(TopHolders, ShareOfTheLargestTenth) {
    const auto& c = GetParam();
    auto specs = c.oldest_first;
    std::reverse(specs.begin(), specs.end());  // stored lists are newest first
    const auto trades = make_trades(specs);
    EXPECT_NEAR(calculate_holder_figures(trades, c.supply).top_holders_ratio, c.expected, 1e-9);
}

TradeSpec buy(std::string who, double tokens) { return {0, 1.0, "buy", 1.0, std::move(who), tokens}; }
TradeSpec sell(std::string who, double tokens) { return {0, 1.0, "sell", 1.0, std::move(who), tokens}; }
TradeSpec create(std::string who, double tokens) { return {0, 1.0, "create", 1.0, std::move(who), tokens}; }

// `n` wallets holding 1, 2, ..., n tokens.
std::vector<TradeSpec> ladder(int n) {
    std::vector<TradeSpec> out;
    for (int i = 1; i <= n; ++i) out.push_back(buy("w" + std::to_string(i), i));
    return out;
}
double top_sum(int n, int k) {
    double s = 0;
    for (int i = n; i > n - k; --i) s += i;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopHolders,
    ::testing::Values(
        TopHoldersCase{"NoSupply", {buy("a", 100)}, std::nullopt, 0.0},
        TopHoldersCase{"ZeroSupply", {buy("a", 100)}, 0.0, 0.0},
        TopHoldersCase{"Empty", {}, 1000.0, 0.0},
        TopHoldersCase{"OneWallet", {buy("a", 100)}, 1000.0, 10.0},
        TopHoldersCase{"BoughtAndSoldIsNoHolder", {buy("a", 50), sell("a", 50)}, 1000.0, 0.0},
        TopHoldersCase{"TypesIgnoreCase", {{0, 1.0, "BUY", 1.0, "a", 100}, {0, 1.0, "Sell", 1.0, "a", 40}}, 1000.0, 6.0},
        TopHoldersCase{"OtherTypesIgnored", {buy("a", 100), {0, 1.0, "migrate", 1.0, "a", 90}}, 1000.0, 10.0},
        // the walk meets the create after the buys: it replaces their sum
        TopHoldersCase{"CreateReplacesEarlierBuys", {buy("a", 100), buy("a", 100), create("a", 30)}, 1000.0, 3.0},
        TopHoldersCase{"CappedAtOneHundred", {buy("a", 5000)}, 1000.0, 100.0},
        TopHoldersCase{"TenHoldersTakeOne", ladder(10), 1000.0, top_sum(10, 1) / 10.0},
        TopHoldersCase{"ElevenHoldersTakeTwo", ladder(11), 1000.0, top_sum(11, 2) / 10.0},
        TopHoldersCase{"TwentyFiveHoldersTakeThree", ladder(25), 1000.0, top_sum(25, 3) / 10.0},
        TopHoldersCase{"HundredFiftyHoldersTakeFifteen", ladder(150), 100'000.0, top_sum(150, 15) / 1000.0}),
    [](const auto& info) { return info.param.name; });

TEST(TopHolders, WalksFromTheEndOfTheListToItsStart) {
    // Given oldest first instead, the same create now comes first and the
    // buys add to it.
    const auto trades = make_trades({buy("a", 100), buy("a", 100), create("a", 30)});
    EXPECT_NEAR(calculate_holder_figures(trades, 1000.0).top_holders_ratio, 23.0, 1e-9);
}

TEST(HolderFigures, OneWalkGivesBothFigures) {
    const auto trades = make_trades(ladder(25));
    const auto figures = calculate_holder_figures(trades, 1000.0);
    EXPECT_EQ(figures.holder_estimate, 62);
    EXPECT_DOUBLE_EQ(figures.top_holders_ratio, top_sum(25, 3) / 10.0);
    // Wallets that hold nothing still count as traders for the estimate.
    EXPECT_EQ(calculate_holder_figures(make_trades({buy("a", 1), sell("a", 1), sell("b", 3)}), 10.0).holder_estimate, 5);
}

struct SolTotalsCase {
    std::string name;
    std::vector<TradeSpec> trades;
    double sells;
    double buys;
};

class SolTotals : public ::testing::TestWithParam<SolTotalsCase> {};
// The score measures its volumes in its own pass over the list: the sum of
// sol_amount over the records whose tx_type is exactly "sell" (or exactly
// "buy"), case-sensitive, unlike the holder walk.
TEST_P(SolTotals, CountExactTypesOnly) {
    const auto& c = GetParam();
    const auto trades = make_trades(c.trades);
    const auto measured = scoring::measure_trades(trades, 10'000'000);
    EXPECT_DOUBLE_EQ(measured.sell_volume, c.sells);
    EXPECT_DOUBLE_EQ(measured.buy_volume, c.buys);
}

TradeSpec typed(std::string type, double sol) { return {1'000, 1.0, std::move(type), sol}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SolTotals,
    ::testing::Values(SolTotalsCase{"Empty", {}, 0.0, 0.0},
                      SolTotalsCase{"Mixed", {typed("buy", 1.5), typed("sell", 0.25), typed("buy", 2.0), typed("sell", 4.0)}, 4.25, 3.5},
                      // "Sell" and "BUY" are neither; the holder walk would take them.
                      SolTotalsCase{"OtherSpellingsCountForNeither",
                                    {typed("Sell", 7.0), typed("BUY", 9.0), typed("buy ", 3.0), typed("sell", 1.0)}, 1.0, 0.0},
                      SolTotalsCase{"CreationsAndOddTypesIgnored", {typed("create", 30.0), typed("migrate", 5.0)}, 0.0, 0.0},
                      SolTotalsCase{"OnlyBuys", {typed("buy", 0.1), typed("buy", 0.2)}, 0.0, 0.1 + 0.2}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexarin::cache
