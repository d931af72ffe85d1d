// Price changes and the chart statistics: which trade is the reference and
// which the latest, the window edges, what is not a trade, and that the
// order of the list does not matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/rebuild_test_trades.hpp"

namespace vexarin::cache::charts {
namespace {

using test::make_trades;
using test::TradeSpec;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kNow = 100 * kDay;

std::vector<model::RawTransaction> reversed(std::vector<model::RawTransaction> list) {
    std::reverse(list.begin(), list.end());
    return list;
}

// ---------------------------------------------------------------- calculate_price_change

struct ChangeCase {
    std::string name;
    std::vector<TradeSpec> trades;  // any order
    std::uint64_t hours;
    std::optional<double> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PriceChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PriceChange, AgainstTheEarliestTradeInsideTheWindow) {
    const auto& c = GetParam();
    const auto trades = make_trades(c.trades);
    const auto change = ChartDataProcessor::calculate_price_change(trades, c.hours, kNow);
    ASSERT_EQ(change.has_value(), c.change.has_value()) << (change ? *change : 0.0);
    if (c.change) {
        EXPECT_DOUBLE_EQ(*change, *c.change);
    }
    // The same trades newest first give the same.
    EXPECT_EQ(ChartDataProcessor::calculate_price_change(reversed(trades), c.hours, kNow), change);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PriceChange,
    ::testing::Values(
        ChangeCase{"NoTrades", {}, 1, std::nullopt},
        ChangeCase{"OneTrade", {{kNow - kMinute, 2.0}}, 1, std::nullopt},
        ChangeCase{"OnlyOlderThanTheWindow", {{kNow - 3 * kHour, 1.0}, {kNow - 2 * kHour, 2.0}}, 1, std::nullopt},
        ChangeCase{"OneHour",
                   {{kNow - 2 * kHour, 1.0}, {kNow - 59 * kMinute, 2.0}, {kNow - 10 * kMinute, 5.0}},
                   1,
                   150.0},
        ChangeCase{"OneDay",
                   {{kNow - 2 * kHour, 1.0}, {kNow - 59 * kMinute, 2.0}, {kNow - 10 * kMinute, 5.0}},
                   24,
                   400.0},
        ChangeCase{"TradeExactlyAtTheThresholdIsInside",
                   {{kNow - kHour - 1, 1.0}, {kNow - kHour, 4.0}, {kNow, 2.0}},
                   1,
                   -50.0},
        // Only the latest trade inside the window: 0, even at price 0 (no 0/0).
        ChangeCase{"ReferenceIsTheLatestTrade", {{kNow - 2 * kHour, 1.0}, {kNow - kMinute, 0.0}}, 1, 0.0},
        ChangeCase{"CreateRecordIsNoReference",
                   {{kNow - 30 * kMinute, 8.0, "create"}, {kNow - 20 * kMinute, 2.0}, {kNow, 3.0}},
                   1,
                   50.0},
        ChangeCase{"OtherSpellingsAreNoTrades",
                   {{kNow - 30 * kMinute, 8.0, "Buy"}, {kNow - 20 * kMinute, 8.0, "SELL"}, {kNow, 3.0}},
                   1,
                   std::nullopt},
        // A window longer than all time: no overflow, every trade is inside.
        ChangeCase{"EndlessWindow",
                   {{std::numeric_limits<std::int64_t>::min() / 2, 1.0}, {kNow, 3.0}},
                   std::numeric_limits<std::uint64_t>::max(),
                   200.0}),
    [](const auto& info) { return info.param.name; });

TEST(PriceChangeReference, ZeroReferenceIsNotFinite) {
    const auto trades = make_trades({{kNow - 30 * kMinute, 0.0}, {kNow, 3.0}});
    const auto change = ChartDataProcessor::calculate_price_change(trades, 1, kNow);
    ASSERT_TRUE(change);
    EXPECT_TRUE(std::isinf(*change));
}

TEST(PriceChangeReference, EqualTimesKeepTheirListOrder) {
    // Two trades at the same millisecond as the earliest in the window: the
    // one first in the list (after the stable sort) is the reference.
    const auto trades = make_trades({{kNow, 4.0}, {kNow - kMinute, 1.0}, {kNow - kMinute, 2.0}});
    EXPECT_EQ(ChartDataProcessor::calculate_price_change(trades, 1, kNow), 300.0);
}

// ---------------------------------------------------------------- get_token_stats

TEST(TokenStatsOf, NothingOrNoTradeGivesZeros) {
    EXPECT_EQ(ChartDataProcessor::get_token_stats({}, kNow), TokenStats{});

    const auto create_only = make_trades({{kNow - kMinute, 5.0, "create", 2.0}});
    TokenStats want;
    want.total_transactions = 1;
    EXPECT_EQ(ChartDataProcessor::get_token_stats(create_only, kNow), want);
}

TEST(TokenStatsOf, FiguresOfAMixedList) {
    // Oldest first: one trade before the day, then a day of trading.
    auto trades = make_trades({
        {kNow - kDay - 1, 0.5, "buy", 100.0},         // outside the day's volume
        {kNow - kDay, 1.0, "buy", 1.0},               // first of the day
        {kNow - 3 * kHour, 8.0, "create", 50.0},      // not a trade, counted
        {kNow - 50 * kMinute, 2.0, "sell", -2.0},     // first of the hour; negative amount
        {kNow - 20 * kMinute, 9.0, "BUY", 70.0},      // not a trade, not counted as a buy
        {kNow - 5 * kMinute, 3.0, "buy", 0.25},
    });
    trades[5].market_cap_sol = 123.0;
    trades[2].market_cap_sol = 999.0;

    const auto stats = ChartDataProcessor::get_token_stats(trades, kNow);
    EXPECT_EQ(stats.current_price, 3.0);
    EXPECT_EQ(stats.market_cap, 123.0);
    EXPECT_DOUBLE_EQ(stats.price_change_1h, 50.0);       // 2 -> 3
    EXPECT_DOUBLE_EQ(stats.price_change_total, 200.0);   // 1 -> 3
    EXPECT_DOUBLE_EQ(stats.volume_24h, 1.0 + 2.0 + 0.25);
    EXPECT_EQ(stats.total_transactions, 6);
    EXPECT_EQ(stats.buy_count, 3);  // "BUY" is none
    EXPECT_EQ(stats.sell_count, 1);

    // Newest first: the same figures.
    EXPECT_EQ(ChartDataProcessor::get_token_stats(reversed(trades), kNow), stats);
}

TEST(TokenStatsOf, AbsentChangesAreZero) {
    const auto old = make_trades({{kNow - 3 * kDay, 1.0}, {kNow - 2 * kDay, 4.0}});
    const auto stats = ChartDataProcessor::get_token_stats(old, kNow);
    EXPECT_EQ(stats.current_price, 4.0);
    EXPECT_EQ(stats.price_change_1h, 0.0);
    EXPECT_EQ(stats.price_change_total, 0.0);
    EXPECT_EQ(stats.volume_24h, 0.0);
}

TEST(TokenStatsOf, LatestOfEqualTimesIsTheOneLaterInTheList) {
    auto trades = make_trades({{kNow - kMinute, 1.0}, {kNow - kMinute, 2.0}, {kNow - 2 * kMinute, 7.0}});
    trades[1].market_cap_sol = 20.0;
    const auto stats = ChartDataProcessor::get_token_stats(trades, kNow);
    EXPECT_EQ(stats.current_price, 2.0);
    EXPECT_EQ(stats.market_cap, 20.0);
}

TEST(TokenStatsOf, ZeroReferenceStaysNotFinite) {
    const auto stats =
        ChartDataProcessor::get_token_stats(make_trades({{kNow - 30 * kMinute, 0.0}, {kNow, 3.0}}), kNow);
    EXPECT_TRUE(std::isinf(stats.price_change_1h));
    EXPECT_TRUE(std::isinf(stats.price_change_total));
}

TEST(TokenStatsOf, WithoutNowMeasuresFromTheClock) {
    // Trades of the 1970s are outside any window measured from today.
    const auto stats = ChartDataProcessor::get_token_stats(make_trades({{1'000, 1.0}, {2'000, 2.0}}));
    EXPECT_EQ(stats.current_price, 2.0);
    EXPECT_EQ(stats.volume_24h, 0.0);
    EXPECT_EQ(stats.price_change_total, 0.0);
    EXPECT_FALSE(ChartDataProcessor::calculate_price_change(make_trades({{1'000, 1.0}, {2'000, 2.0}}), 24));
}

}  // namespace
}  // namespace vexarin::cache::charts
