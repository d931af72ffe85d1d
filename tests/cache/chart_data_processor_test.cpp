// Candles from trades: bucketing, what counts as a trade, ordering of any
// input, and which candles are closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/chart_data_processor.hpp"
#include "cache/rebuild_test_trades.hpp"

namespace vexarin::cache::charts {
namespace {

using test::make_trades;
using test::TradeSpec;

std::vector<std::int64_t> starts(const std::vector<OHLCVData>& candles) {
    std::vector<std::int64_t> out;
    for (const auto& c : candles) out.push_back(c.timestamp);
    return out;
}

struct BucketCase {
    std::string name;
    std::vector<std::int64_t> times_ms;
    std::uint64_t timeframe;
    std::vector<std::int64_t> expected_starts;
};

class CandleBuckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(CandleBuckets, StartAtMultiplesOfTheTimeframe) {
    const auto& c = GetParam();
    std::vector<TradeSpec> specs;
    for (auto t : c.times_ms) specs.push_back({t, 1.0});
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades(specs), c.timeframe);
    EXPECT_EQ(starts(candles), c.expected_starts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandleBuckets,
    ::testing::Values(
        BucketCase{"SameMinute", {60'000, 90'000}, 60, {60'000}},
        BucketCase{"StraddlingAMinute", {50'000, 80'000}, 60, {0, 60'000}},
        BucketCase{"LastMillisecondAndNextBucket", {59'999, 60'000}, 60, {0, 60'000}},
        BucketCase{"GapsAreNotFilled", {0, 300'000}, 60, {0, 300'000}},
        BucketCase{"OddTimeframe", {6'999, 7'000, 13'999, 14'000}, 7, {0, 7'000, 14'000}},
        // Seconds truncate toward zero and the remainder keeps their sign.
        BucketCase{"BeforeTheEpoch", {-1'500, -61'000, 500}, 60, {-60'000, 0}},
        BucketCase{"TimeframeLongerThanTheTimes", {1'000, 9'000'000}, UINT64_MAX, {0}}),
    [](const auto& info) { return info.param.name; });

TEST(ChartDataProcessor, CandleFieldsFromItsTrades) {
    auto trades = make_trades({{1'000, 2.0, "buy", 0.5}, {2'000, 5.0, "sell", -1.5}, {3'000, 1.0, "buy", 2.0},
                               {4'000, 3.0, "buy", 1.0}});
    trades[3].comprehensive_score = 42.0;
    trades[2].comprehensive_score = 7.0;
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(trades, 60);
    ASSERT_EQ(candles.size(), 1u);
    const auto& c = candles[0];
    EXPECT_EQ(c.timestamp, 0);
    EXPECT_EQ(c.open, 2.0);
    EXPECT_EQ(c.high, 5.0);
    EXPECT_EQ(c.low, 1.0);
    EXPECT_EQ(c.close, 3.0);
    EXPECT_DOUBLE_EQ(c.volume, 0.5 + 1.5 + 2.0 + 1.0);  // a negative amount still adds volume
    EXPECT_EQ(c.comprehensive_score, 42.0);              // the last trade's
    EXPECT_FALSE(c.rsi_value);
}

TEST(ChartDataProcessor, SingleTradeCandle) {
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{61'000, 0.75, "sell", -0.4}}), 60);
    ASSERT_EQ(candles.size(), 1u);
    EXPECT_EQ(candles[0], (OHLCVData{60'000, 0.75, 0.75, 0.75, 0.75, 0.4, std::nullopt, std::nullopt}));
}

TEST(ChartDataProcessor, HighStartsAtZeroAndNaNPricesAreSkipped) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto negative = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, -2.0}}), 60);
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_EQ(negative[0].high, 0.0);
    EXPECT_EQ(negative[0].low, -2.0);

    const auto mixed = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, 2.0}, {2'000, nan}}), 60);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].high, 2.0);
    EXPECT_EQ(mixed[0].low, 2.0);
    EXPECT_TRUE(std::isnan(mixed[0].close));
}

TEST(ChartDataProcessor, OnlyExactBuysAndSellsAreTrades) {
    EXPECT_TRUE(ChartDataProcessor::calculate_ohlcv_dynamic({}, 60).empty());
    EXPECT_TRUE(ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, 1.0}}), 0).empty());
    EXPECT_TRUE(ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, 1.0, "create"}}), 60).empty());
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(
        make_trades({{1'000, 9.0, "BUY"}, {2'000, 2.0, "sell"}, {3'000, 8.0, "Sell"}, {4'000, 7.0, "create"}}), 60);
    ASSERT_EQ(candles.size(), 1u);
    EXPECT_EQ(candles[0].open, 2.0);
    EXPECT_EQ(candles[0].close, 2.0);
    EXPECT_EQ(candles[0].volume, 1.0);
}

TEST(ChartDataProcessor, AnyInputOrderGivesTheSameCandles) {
    std::vector<TradeSpec> specs;
    for (int i = 0; i < 200; ++i) specs.push_back({i * 7'300, 1.0 + (i * 37 % 11), "buy", 0.1 * (i % 5)});
    const auto oldest = make_trades(specs);
    auto newest = oldest;
    std::reverse(newest.begin(), newest.end());
    auto shuffled = oldest;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const auto want = ChartDataProcessor::calculate_ohlcv_dynamic(oldest, 60);
    EXPECT_EQ(ChartDataProcessor::calculate_ohlcv_dynamic(newest, 60), want);
    EXPECT_EQ(ChartDataProcessor::calculate_ohlcv_dynamic(shuffled, 60), want);
    EXPECT_GT(want.size(), 10u);
}

TEST(OldestFirst, IsAStableSortForEveryShapeOfList) {
    // Equal times keep their list order whichever way the list runs.
    const auto check = [](const std::vector<model::RawTransaction>& list) {
        std::vector<const model::RawTransaction*> want;
        for (const auto& t : list) want.push_back(&t);
        std::stable_sort(want.begin(), want.end(), [](auto* a, auto* b) { return a->timestamp_ms < b->timestamp_ms; });
        EXPECT_EQ(oldest_first(list), want);
    };
    check({});
    check(make_trades({{5, 1.0}}));
    check(make_trades({{1, 1.0}, {2, 1.0}, {2, 2.0}, {3, 1.0}}));              // ascending
    check(make_trades({{3, 1.0}, {2, 1.0}, {2, 2.0}, {2, 3.0}, {1, 1.0}}));    // descending with a run
    check(make_trades({{2, 1.0}, {2, 2.0}, {2, 3.0}}));                        // all equal
    check(make_trades({{2, 1.0}, {5, 1.0}, {1, 1.0}, {5, 2.0}, {2, 2.0}}));    // neither
    check(make_trades({{9, 1.0}, {7, 1.0}, {7, 2.0}, {3, 1.0}, {4, 1.0}}));    // descending but for the end
    check(make_trades({{1, 1.0}, {9, 1.0}, {7, 1.0}, {7, 2.0}, {3, 1.0}}));    // descending but for the start
    check(make_trades({{4, 1.0}, {4, 2.0}, {2, 1.0}, {4, 3.0}}));              // a run split by an earlier time
}

TEST(ChartDataProcessor, SameOpenAndCloseForTiesWhicheverWayTheListRuns) {
    // Two trades at the same millisecond: the one first in the list opens.
    const auto newest_first = make_trades({{2'000, 3.0}, {1'000, 1.0}, {1'000, 2.0}});
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(newest_first, 60);
    ASSERT_EQ(candles.size(), 1u);
    EXPECT_EQ(candles[0].open, 1.0);
    EXPECT_EQ(candles[0].close, 3.0);
}

struct ClosedCase {
    std::string name;
    std::int64_t now_ms;
    std::vector<std::int64_t> expected_starts;
};

class ClosedCandles : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedCandles, DropTheRunningIntervalAndLater) {
    const auto& c = GetParam();
    std::vector<OHLCVData> candles;
    for (std::int64_t s : {0, 60'000, 120'000, 180'000}) candles.push_back(OHLCVData{s, 1, 1, 1, 1, 1, {}, {}});
    EXPECT_EQ(starts(ChartDataProcessor::get_closed_candles_only(candles, 60, c.now_ms)), c.expected_starts);
    // In place the same, whatever the candles' order.
    for (const bool reversed : {false, true}) {
        auto kept = candles;
        if (reversed) std::reverse(kept.begin(), kept.end());
        auto want = ChartDataProcessor::get_closed_candles_only(kept, 60, c.now_ms);
        ChartDataProcessor::keep_closed_candles_only(kept, 60, c.now_ms);
        EXPECT_EQ(kept, want) << (reversed ? "reversed" : "in order");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedCandles,
                         ::testing::Values(ClosedCase{"StartOfTheLastInterval", 180'000, {0, 60'000, 120'000}},
                                           ClosedCase{"EndOfTheLastInterval", 239'999, {0, 60'000, 120'000}},
                                           ClosedCase{"AllClosed", 240'000, {0, 60'000, 120'000, 180'000}},
                                           ClosedCase{"InsideTheSecond", 120'500, {0, 60'000}},
                                           ClosedCase{"NoneClosed", 59'999, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(ChartDataProcessor, ClosedCandlesOfNothingOrOfTimeframeZero) {
    EXPECT_TRUE(ChartDataProcessor::get_closed_candles_only({}, 60, 1'000'000).empty());
    const std::vector<OHLCVData> one{OHLCVData{0, 1, 1, 1, 1, 1, {}, {}}};
    EXPECT_TRUE(ChartDataProcessor::get_closed_candles_only(one, 0, 1'000'000).empty());
    // The one-argument form measures from now_millis: a candle of long ago is closed.
    EXPECT_EQ(ChartDataProcessor::get_closed_candles_only(one, 60).size(), 1u);
    auto kept = one;
    ChartDataProcessor::keep_closed_candles_only(kept, 0, 1'000'000);
    EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace vexarin::cache::charts
