// Candles from trades: bucketing, what counts as a trade, ordering of any
// input, and which candles are closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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

// Reduces candles to their start times, so the bucketing and closing cases compare only how many
// candles there are, where they start and in which order.
std::vector<std::int64_t> starts(const std::vector<OHLCVData>& candles) {
    std::vector<std::int64_t> out;
    for (const auto& c : candles) out.push_back(c.timestamp);
    return out;
}

// Trade times and expected starts are in milliseconds, but timeframe is in seconds: 60 goes with
// starts that are multiples of 60'000.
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
    // Only time and price are given. The other fields keep TradeSpec's defaults, which have to
    // describe a buy or sell, or no case would produce a candle.
    for (auto t : c.times_ms) specs.push_back({t, 1.0});
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades(specs), c.timeframe);
    EXPECT_EQ(starts(candles), c.expected_starts);
}

// The start is the whole second minus its remainder by the timeframe. OddTimeframe: 13'999 ms is
// second 13, 13 % 7 = 6, so the start is 7'000, while 14'000 begins the next candle.
// BeforeTheEpoch: -61'000 is second -61 with remainder -1, which gives -60'000, but -1'500 is
// second -1 with remainder -1, which gives 0. The candle at 0 therefore holds trades from both
// sides of the epoch. That case also lists its times out of order, yet expects ascending starts.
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
    // An earlier trade gets a different score, so taking the first score found would give 7 rather
    // than 42.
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
    // Building candles leaves the RSI empty; fill_chart_rsi sets it in a separate pass.
    EXPECT_FALSE(c.rsi_value);
}

TEST(ChartDataProcessor, SingleTradeCandle) {
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{61'000, 0.75, "sell", -0.4}}), 60);
    ASSERT_EQ(candles.size(), 1u);
    // 61'000 ms falls into the minute starting at 60'000. One trade supplies all four prices, and
    // the amount -0.4 counts as volume 0.4.
    EXPECT_EQ(candles[0], (OHLCVData{60'000, 0.75, 0.75, 0.75, 0.75, 0.4, std::nullopt, std::nullopt}));
}

TEST(ChartDataProcessor, HighStartsAtZeroAndNaNPricesAreSkipped) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The high only moves when a price is greater than it, and it starts at 0, so -2.0 leaves it
    // at 0. The low starts at infinity, as in reference_candles, and does drop to -2.0.
    const auto negative = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, -2.0}}), 60);
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_EQ(negative[0].high, 0.0);
    EXPECT_EQ(negative[0].low, -2.0);

    // Every ordered comparison with NaN is false, so the second trade moves neither high nor low.
    // The close is assigned without a comparison and becomes NaN.
    const auto mixed = ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, 2.0}, {2'000, nan}}), 60);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].high, 2.0);
    EXPECT_EQ(mixed[0].low, 2.0);
    EXPECT_TRUE(std::isnan(mixed[0].close));
}

TEST(ChartDataProcessor, OnlyExactBuysAndSellsAreTrades) {
    EXPECT_TRUE(ChartDataProcessor::calculate_ohlcv_dynamic({}, 60).empty());
    // A timeframe of 0 has no intervals and would mean a remainder by zero, so the answer is an
    // empty list even though there is a trade.
    EXPECT_TRUE(ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, 1.0}}), 0).empty());
    EXPECT_TRUE(ChartDataProcessor::calculate_ohlcv_dynamic(make_trades({{1'000, 1.0, "create"}}), 60).empty());
    // The only trade that counts sits between records with other spellings or kinds. If "BUY"
    // counted, the open would be 9.0; if "Sell" counted, the close would be 8.0. The volume of 1.0
    // is the default amount of that single sell.
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(
        make_trades({{1'000, 9.0, "BUY"}, {2'000, 2.0, "sell"}, {3'000, 8.0, "Sell"}, {4'000, 7.0, "create"}}), 60);
    ASSERT_EQ(candles.size(), 1u);
    EXPECT_EQ(candles[0].open, 2.0);
    EXPECT_EQ(candles[0].close, 2.0);
    EXPECT_EQ(candles[0].volume, 1.0);
}

TEST(ChartDataProcessor, AnyInputOrderGivesTheSameCandles) {
    std::vector<TradeSpec> specs;
    // The times are all different, 7.3 seconds apart, so each order of the list has only one
    // correct time order. With ties, reversing the list could change which trade opens or closes a
    // candle. The last trade is at 1'452'700 ms, in the minute starting at 1'440'000, which makes
    // 25 candles.
    for (int i = 0; i < 200; ++i) specs.push_back({i * 7'300, 1.0 + (i * 37 % 11), "buy", 0.1 * (i % 5)});
    const auto oldest = make_trades(specs);
    auto newest = oldest;
    std::reverse(newest.begin(), newest.end());
    auto shuffled = oldest;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const auto want = ChartDataProcessor::calculate_ohlcv_dynamic(oldest, 60);
    // Volumes are sums of doubles and are compared exactly, so the amounts have to be added in
    // time order, not in list order.
    EXPECT_EQ(ChartDataProcessor::calculate_ohlcv_dynamic(newest, 60), want);
    EXPECT_EQ(ChartDataProcessor::calculate_ohlcv_dynamic(shuffled, 60), want);
    EXPECT_GT(want.size(), 10u);
}

TEST(OldestFirst, IsAStableSortForEveryShapeOfList) {
    // Equal times keep their list order whichever way the list runs.
    const auto check = [](const std::vector<model::RawTransaction>& list) {
        // Comparing addresses instead of times shows which of several trades with equal times came
        // first. The pointers refer to elements of list, so both results must be built from that
        // same list while it is alive.
        std::vector<const model::RawTransaction*> want;
        for (const auto& t : list) want.push_back(&t);
        std::stable_sort(want.begin(), want.end(), [](auto* a, auto* b) { return a->timestamp_ms < b->timestamp_ms; });
        EXPECT_EQ(oldest_first(list), want);
    };
    check({});
    check(make_trades({{5, 1.0}}));
    check(make_trades({{1, 1.0}, {2, 1.0}, {2, 2.0}, {3, 1.0}}));              // ascending
    // Simply reversing this list would give the trades at time 2 as 3.0, 2.0, 1.0. The stable
    // order is 1.0, 2.0, 3.0, so each run of equal times has to keep its direction.
    check(make_trades({{3, 1.0}, {2, 1.0}, {2, 2.0}, {2, 3.0}, {1, 1.0}}));    // descending with a run
    check(make_trades({{2, 1.0}, {2, 2.0}, {2, 3.0}}));                        // all equal
    check(make_trades({{2, 1.0}, {5, 1.0}, {1, 1.0}, {5, 2.0}, {2, 2.0}}));    // neither
    // Only the last pair, 3 then 4, breaks the descending order, so a check that stops before the
    // end of the list would wrongly take it for newest first.
    check(make_trades({{9, 1.0}, {7, 1.0}, {7, 2.0}, {3, 1.0}, {4, 1.0}}));    // descending but for the end
    check(make_trades({{1, 1.0}, {9, 1.0}, {7, 1.0}, {7, 2.0}, {3, 1.0}}));    // descending but for the start
    check(make_trades({{4, 1.0}, {4, 2.0}, {2, 1.0}, {4, 3.0}}));              // a run split by an earlier time
}

TEST(ChartDataProcessor, SameOpenAndCloseForTiesWhicheverWayTheListRuns) {
    // Two trades at the same millisecond: the one first in the list opens.
    const auto newest_first = make_trades({{2'000, 3.0}, {1'000, 1.0}, {1'000, 2.0}});
    // The stable time order is 1.0, 2.0, 3.0. A plain reversal would put 2.0 before 1.0 and open
    // the candle at 2.0.
    const auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(newest_first, 60);
    ASSERT_EQ(candles.size(), 1u);
    EXPECT_EQ(candles[0].open, 1.0);
    EXPECT_EQ(candles[0].close, 3.0);
}

// Candles the plain way: the trades stably sorted by time, each exact buy
// or sell into the candle of its interval's start.
std::vector<OHLCVData> reference_candles(const std::vector<model::RawTransaction>& list, std::uint64_t timeframe) {
    std::vector<const model::RawTransaction*> ordered;
    for (const auto& t : list) ordered.push_back(&t);
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->timestamp_ms < b->timestamp_ms; });
    std::vector<OHLCVData> out;
    for (const auto* t : ordered) {
        if (t->tx_type != "buy" && t->tx_type != "sell") continue;
        const std::int64_t second = t->timestamp_ms / 1000;
        // The timeframe must not be 0 here. Values above INT64_MAX need the separate branch:
        // UINT64_MAX cast to a signed type is -1, second % -1 is 0, and every second would then
        // start its own candle.
        const std::int64_t start =
            timeframe > static_cast<std::uint64_t>(INT64_MAX) ? 0 : second - second % static_cast<std::int64_t>(timeframe);
        // Looking at the last candle is enough: the trades are in time order, so starts never go
        // back to an earlier candle.
        if (out.empty() || out.back().timestamp != start * 1000) {
            // High and volume are left at their defaults, which the updates below build on. Low
            // starts at infinity so that the first ordinary price replaces it; a candle whose
            // prices are all NaN keeps infinity.
            out.push_back({.timestamp = start * 1000, .open = t->price, .low = std::numeric_limits<double>::infinity()});
        }
        OHLCVData& c = out.back();
        if (t->price > c.high) c.high = t->price;
        if (t->price < c.low) c.low = t->price;
        c.close = t->price;
        c.volume += std::fabs(t->sol_amount);
        // The score is overwritten even when this trade has none, so a last trade without a score
        // clears an earlier one.
        c.comprehensive_score = t->comprehensive_score;
    }
    return out;
}

// Equal as stored: NaN figures equal NaN.
bool same_bits(const std::vector<OHLCVData>& a, const std::vector<OHLCVData>& b) {
    // With == a NaN close would differ from itself and fail a correct result. Bit patterns avoid
    // that, but also tell 0.0 from -0.0.
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const OHLCVData &x = a[i], &y = b[i];
        // Whether a score is present is compared before its value, so both optionals hold a value
        // when they are dereferenced.
        if (x.timestamp != y.timestamp || bits(x.open) != bits(y.open) || bits(x.high) != bits(y.high) ||
            bits(x.low) != bits(y.low) || bits(x.close) != bits(y.close) || bits(x.volume) != bits(y.volume) ||
            x.comprehensive_score.has_value() != y.comprehensive_score.has_value() ||
            (x.comprehensive_score && bits(*x.comprehensive_score) != bits(*y.comprehensive_score)) ||
            x.rsi_value != y.rsi_value) {
            return false;
        }
    }
    return true;
}

TEST(ChartDataProcessor, RandomListsGiveThePlainCandles) {
    // Newest first, oldest first or shuffled; equal and negative times, NaN
    // prices, other kinds, trades with and without a score, five timeframes.
    std::mt19937_64 rng(20240615);
    // Gives 0 to n - 1, so n must not be 0. The result is unsigned; callers that need negative
    // numbers cast it before subtracting.
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    // Four of the six entries are exact kinds, so about two thirds of the records are trades and
    // the rest must be left out.
    static const char* const kinds[] = {"buy", "sell", "buy", "sell", "Buy", "create"};
    const std::uint64_t timeframes[] = {1, 5, 7, 60, UINT64_MAX};
    std::size_t candles_seen = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<TradeSpec> specs;
        // The first time lies between -100'000 and 99'999 ms, so many lists begin before the epoch
        // and can cross it.
        std::int64_t at = static_cast<std::int64_t>(pick(200'000)) - 100'000;
        const std::size_t n = pick(300);
        for (std::size_t i = 0; i < n; ++i) {
            // At least about a third of the steps are 0, which gives runs of equal times. Time
            // never goes back here, so the list is oldest first until it is reversed or shuffled
            // below.
            at += pick(3) == 0 ? 0 : static_cast<std::int64_t>(pick(4'000));
            const double price = pick(50) == 0 ? std::nan("") : 1.0 + static_cast<double>(pick(1'000)) / 100.0;
            specs.push_back({at, price, kinds[pick(6)], static_cast<double>(pick(200)) / 10.0 - 5.0});
        }
        auto list = make_trades(specs);
        for (auto& t : list) {
            if (pick(3) == 0) t.comprehensive_score = static_cast<double>(pick(100));
        }
        if (pick(3) == 0) std::reverse(list.begin(), list.end());
        if (pick(3) == 0) std::shuffle(list.begin(), list.end(), rng);
        const std::uint64_t timeframe = timeframes[pick(5)];
        // Both sides get the list in its final order, because that order decides between trades
        // with equal times.
        const auto got = ChartDataProcessor::calculate_ohlcv_dynamic(list, timeframe);
        ASSERT_TRUE(same_bits(got, reference_candles(list, timeframe))) << "round " << round;
        candles_seen += got.size();
    }
    // Guards against a pass that proves little: if nearly every round gave no candles, the
    // comparisons above would still succeed.
    EXPECT_GT(candles_seen, 1'000u);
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
    // A candle is closed when it starts before the interval that contains now. At 120'500 ms that
    // interval starts at 120'000, so 0 and 60'000 stay; at 239'999 it is still 180'000, and one
    // millisecond later the fourth candle is closed too.
    EXPECT_EQ(starts(ChartDataProcessor::get_closed_candles_only(candles, 60, c.now_ms)), c.expected_starts);
    // In place the same, whatever the candles' order.
    for (const bool reversed : {false, true}) {
        auto kept = candles;
        if (reversed) std::reverse(kept.begin(), kept.end());
        // Taken before the in-place call, which changes kept. Comparing whole candles also shows
        // that the survivors stay in the order they were given.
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
    // With timeframe 0 no candle counts as closed, however long ago it started.
    EXPECT_TRUE(ChartDataProcessor::get_closed_candles_only(one, 0, 1'000'000).empty());
    // The one-argument form measures from now_millis: a candle of long ago is closed.
    EXPECT_EQ(ChartDataProcessor::get_closed_candles_only(one, 60).size(), 1u);
    auto kept = one;
    ChartDataProcessor::keep_closed_candles_only(kept, 0, 1'000'000);
    EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace vexarin::cache::charts
