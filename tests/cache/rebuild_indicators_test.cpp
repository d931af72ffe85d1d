// The rebuild's indicator stages on a trade list in memory (MACD and OBV
// thresholds, the flat-series exit, signals), and the RSI and Bollinger
// values computed from that list against the store's own queries on the same
// trades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_test_trades.hpp"
#include "core/log.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/read_operations.hpp"
#include "indicators/macd.hpp"
#include "indicators/obv.hpp"

namespace vexarin::cache {
namespace {

using test::make_trades;
using test::TradeSpec;

// `n` trades one second apart whose prices follow `price_of(i)` (i = 0 the
// oldest); returned newest first, as stored.
template <typename F>
std::vector<model::RawTransaction> history(std::size_t n, F price_of, std::int64_t step_ms = 1'000) {
    // Built oldest first, so that price_of(i) can be read as a course over time, and reversed at
    // the end.
    std::vector<TradeSpec> specs;
    for (std::size_t i = 0; i < n; ++i) {
        // Trades 0, 3, 6 and so on are sells, the others buys; the amounts run through 0.10, 0.11,
        // 0.12 and 0.13 and repeat.
        specs.push_back({static_cast<std::int64_t>(i) * step_ms, price_of(i), i % 3 ? "buy" : "sell",
                         0.1 + 0.01 * static_cast<double>(i % 4)});
    }
    std::reverse(specs.begin(), specs.end());
    return make_trades(specs);
}

// Goes up and down while drifting upward, so the result depends on the order of the prices, and
// neighbouring trades never come close to a flat series. The sine is at most 1 against a base of
// 10, so every price is positive.
double wavy(std::size_t i) { return 1e-6 * (10.0 + std::sin(static_cast<double>(i) / 2.0) + 0.01 * i); }
double rising(std::size_t i) { return 1e-6 * (1.0 + 0.01 * static_cast<double>(i)); }
// Stays positive only below i = 1000; the test that uses it takes 60 trades.
double falling(std::size_t i) { return 1e-6 * (10.0 - 0.01 * static_cast<double>(i)); }

// The state before any stage has run. The flat-series test compares against it to show that
// nothing was set.
model::LiveTokenData fresh_record() {
    model::LiveTokenData r;
    r.mint = "MintRebuild1";
    return r;
}

struct Stages {
    model::LiveTokenData record = fresh_record();
    IndicatorOutcome outcome = IndicatorOutcome::carry_on;
};

// Runs the stages on a fresh record. Candles are built only for a timeframe above 0, which is in
// seconds; with 0 the stages work on the trades themselves. Empty periods stand for the defaults,
// 12/26/9. Rows and candles are locals that live until the stages have returned.
Stages run(const std::vector<model::RawTransaction>& trades, MacdPeriods periods = {},
           std::uint64_t timeframe = 0) {
    Stages s;
    std::vector<model::OHLCVData> candles;
    if (timeframe > 0) candles = charts::ChartDataProcessor::calculate_ohlcv_dynamic(trades, timeframe);
    TradeRows rows;
    fill_trade_rows(trades, rows);
    s.outcome = apply_indicator_stages(s.record, IndicatorInputs{rows.rows, candles, timeframe, periods});
    return s;
}

struct ThresholdCase {
    std::string name;
    std::size_t trades;
    MacdPeriods periods;
    bool macd;
    bool obv;
};

class IndicatorThresholds : public ::testing::TestWithParam<ThresholdCase> {};

// The four MACD fields come together or not at all, and so do the two OBV fields. Too few trades
// for either is no reason to stop: the outcome is carry_on in every case.
TEST_P(IndicatorThresholds, MacdAndObvNeedEnoughTrades) {
    const auto& c = GetParam();
    const auto s = run(history(c.trades, wavy), c.periods);
    EXPECT_EQ(s.outcome, IndicatorOutcome::carry_on);
    EXPECT_EQ(s.record.macd_dif.has_value(), c.macd);
    EXPECT_EQ(s.record.macd_dea.has_value(), c.macd);
    EXPECT_EQ(s.record.macd_signal.has_value(), c.macd);
    EXPECT_EQ(s.record.macd_score.has_value(), c.macd);
    EXPECT_EQ(s.record.obv_value.has_value(), c.obv);
    EXPECT_EQ(s.record.ma_obv_value.has_value(), c.obv);
}

// MACD needs slow plus signal trades, but at least 30: 26 + 9 = 35, 100 + 50 = 150, and 3 + 2 = 5
// is raised to 30. OBV needs 30 whatever the periods. In the last case a plain 64-bit sum of slow
// and signal would wrap to 0 and let 5000 trades through; it has to count as out of reach.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndicatorThresholds,
    ::testing::Values(ThresholdCase{"TwentyNine", 29, {}, false, false},
                      ThresholdCase{"Thirty", 30, {}, false, true},
                      ThresholdCase{"ThirtyFour", 34, {}, false, true},
                      ThresholdCase{"ThirtyFive", 35, {}, true, true},
                      // short periods still need 30 trades
                      ThresholdCase{"ShortPeriodsTwentyNine", 29, {2, 3, 2}, false, false},
                      ThresholdCase{"ShortPeriodsThirty", 30, {2, 3, 2}, true, true},
                      // a stored {"fast_period": 8} gives 8/100/50: 150 needed
                      ThresholdCase{"CustomHundredFortyNine", 149, {8, 100, 50}, false, true},
                      ThresholdCase{"CustomHundredFifty", 150, {8, 100, 50}, true, true},
                      ThresholdCase{"PeriodsBeyondAnyCount", 5000, {UINT64_MAX, UINT64_MAX, 1}, false, true}),
    [](const auto& info) { return info.param.name; });

TEST(IndicatorStages, MacdRunsOverPricesOldestFirst) {
    const auto trades = history(80, wavy);
    const auto s = run(trades);
    indicators::MacdCalculator oldest_first(12, 26, 9);
    indicators::MacdOutput want;
    // The expected values come from feeding the calculator directly in order of time; the last
    // output is the one the record should hold.
    for (std::size_t i = 0; i < 80; ++i) want = oldest_first.add_price(wavy(i));
    // Without this, two absent values would compare equal and the test would pass on nothing.
    ASSERT_TRUE(want.signal);
    EXPECT_EQ(s.record.macd_dif, want.macd);
    EXPECT_EQ(s.record.macd_dea, want.signal);
    EXPECT_EQ(s.record.macd_histogram, want.histogram);

    indicators::MacdCalculator newest_first(12, 26, 9);
    indicators::MacdOutput wrong;
    for (const auto& t : trades) wrong = newest_first.add_price(t.price);
    // Shows that the order matters for these prices. On a series where both directions agree, the
    // checks above could not tell a reversed feed from a correct one.
    EXPECT_NE(s.record.macd_dif, wrong.macd);
}

// The price course is a plain function, the periods decide the averages, and signal and score are
// what the record should hold.
struct SignalCase {
    std::string name;
    double (*price)(std::size_t);
    MacdPeriods periods;
    std::string signal;
    double score;
};

class MacdSignal : public ::testing::TestWithParam<SignalCase> {};
TEST_P(MacdSignal, FollowsDifAgainstDea) {
    const auto& c = GetParam();
    const auto s = run(history(60, c.price), c.periods);
    ASSERT_TRUE(s.record.macd_signal);
    EXPECT_EQ(*s.record.macd_signal, c.signal);
    EXPECT_EQ(s.record.macd_score, c.score);
}
// The score goes with the signal: 70 for Buy, 30 for Sell, 50 for Neutral.
INSTANTIATE_TEST_SUITE_P(Cases, MacdSignal,
                         ::testing::Values(SignalCase{"RisingIsBuy", rising, {}, "Buy", 70.0},
                                           SignalCase{"FallingIsSell", falling, {}, "Sell", 30.0},
                                           // one-value averages: fast = slow, so dif = dea = 0
                                           SignalCase{"EqualIsNeutral", wavy, {1, 1, 1}, "Neutral", 50.0}),
                         [](const auto& info) { return info.param.name; });

// A short list of opening prices, and whether the padded series counts as flat.
struct FlatCase {
    std::string name;
    std::vector<double> prices;  // oldest first, padded to 40 trades with the last one
    bool flat;
};

class FlatSeries : public ::testing::TestWithParam<FlatCase> {};
TEST_P(FlatSeries, EndsTheStagesWithoutValues) {
    auto prices = GetParam().prices;
    // {1.0, 1.0009} becomes one trade at 1.0 followed by 39 at 1.0009, so the spread of the whole
    // series is set by the listed prices alone.
    prices.resize(40, prices.back());
    // With periods 2/3/2 the 40 trades are enough for MACD, which the flat check depends on.
    const auto s = run(history(prices.size(), [&](std::size_t i) { return prices[i]; }), MacdPeriods{2, 3, 2});
    EXPECT_EQ(s.outcome == IndicatorOutcome::flat_series, GetParam().flat);
    if (GetParam().flat) {
        // Compares the whole record: on a flat series the stages end before OBV too, although 40
        // trades would be enough for it.
        EXPECT_EQ(s.record, fresh_record());  // nothing set, OBV included
    } else {
        EXPECT_TRUE(s.record.obv_value);
    }
}
// The spread is measured against the lowest price: 0.0009 over 1.0 is 0.09 percent and flat,
// 0.0011 is 0.11 percent and not. With a lowest price of 0 there is nothing to measure against, so
// forty equal zeros are not flat and OBV still runs.
INSTANTIATE_TEST_SUITE_P(Cases, FlatSeries,
                         ::testing::Values(FlatCase{"SamePrice", {2e-6}, true},
                                           FlatCase{"UnderATenthOfAPercent", {1.0, 1.0009}, true},
                                           FlatCase{"OverATenthOfAPercent", {1.0, 1.0011}, false},
                                           FlatCase{"ZeroLowIsNeverFlat", {0.0}, false}),
                         [](const auto& info) { return info.param.name; });

TEST(IndicatorStages, FlatCheckNeedsEnoughTradesForMacd) {
    // 34 equal prices: too few for MACD with 12/26/9, so no flat exit; OBV runs.
    const auto s = run(history(34, [](std::size_t) { return 1e-6; }));
    EXPECT_EQ(s.outcome, IndicatorOutcome::carry_on);
    EXPECT_TRUE(s.record.obv_value);
    // One more equal price reaches 26 + 9 = 35, and the same series now ends as flat.
    EXPECT_EQ(run(history(35, [](std::size_t) { return 1e-6; })).outcome, IndicatorOutcome::flat_series);
}

TEST(IndicatorStages, ObvAddsEachRisingTradesAmount) {
    const auto trades = history(40, rising);
    const auto s = run(trades);
    // Oldest first: every trade after the first rises, so each adds its amount.
    indicators::ObvCalculator want(30);
    indicators::ObvPoint last;
    double sum = 0.0;
    // The trades are newest first, so walking backwards gives the order of time.
    for (auto it = trades.rbegin(); it != trades.rend(); ++it) {
        last = want.add_data(it->price, std::fabs(it->sol_amount));
        // The first trade has no earlier price to rise from, so its amount is left out of the sum.
        if (it != trades.rbegin()) sum += it->sol_amount;
    }
    ASSERT_TRUE(s.record.obv_value);
    EXPECT_NEAR(*s.record.obv_value, sum, 1e-12);
    // Compared exactly, because the same calculator gets the same inputs in the same order; the
    // separate sum above needs a tolerance for rounding.
    EXPECT_EQ(s.record.ma_obv_value, last.moving_average);
}

TEST(IndicatorStages, TimeframeModeWithThreeCandles) {
    // 40 trades over three minutes: 3 points for MACD (35 needed), 3 candles
    // for OBV (30 needed).
    core::LogCapture log;
    // The trades reach from 0 to 39 × 4 = 156 seconds, three one-minute candles. What counts
    // against the limits is the candles: 40 trades would be enough for both indicators.
    const auto s = run(history(40, wavy, 4'000), {}, 60);
    EXPECT_EQ(s.outcome, IndicatorOutcome::carry_on);
    EXPECT_FALSE(s.record.macd_dif);
    EXPECT_FALSE(s.record.obv_value);
    // The message carries the first eight characters of the mint, "MintRebu", and both the points
    // found and the points needed.
    EXPECT_TRUE(log.contains(
        "⚠️ [MACD-SKIP] MintRebu - Not enough data points (3 < 35), skipping MACD but continuing score calculation"));
}

TEST(IndicatorStages, TimeframeModeFeedsCandles) {
    // 200 trades 20 s apart: 67 one-minute candles, enough for both.
    const auto trades = history(200, wavy, 20'000);
    const auto candles = charts::ChartDataProcessor::calculate_ohlcv_dynamic(trades, 60);
    // The last trade is 199 × 20 = 3'980 seconds after the first, which falls in the 67th minute.
    // Stops here if the candles differ, since the comparison below would mean little.
    ASSERT_EQ(candles.size(), 67u);
    const auto s = run(trades, {}, 60);
    indicators::MacdCalculator macd(12, 26, 9);
    indicators::ObvCalculator obv(30);
    indicators::MacdOutput m;
    indicators::ObvPoint o;
    // Closes and candle volumes are fed in the order the candles come, so the test also fixes that
    // the stages do not reverse them as they do the trades.
    for (const auto& c : candles) {
        m = macd.add_price(c.close);
        o = obv.add_data(c.close, c.volume);
    }
    EXPECT_EQ(s.record.macd_dif, m.macd);
    EXPECT_EQ(s.record.macd_dea, m.signal);
    EXPECT_EQ(s.record.obv_value, o.obv);
    EXPECT_EQ(s.record.ma_obv_value, o.moving_average);
}

TEST(NewestTradeIndicators, TooFewPricesGiveNothing) {
    // RSI needs 15 prices, since 14 trades give only 13 changes, and Bollinger needs 20. Bucket 0
    // takes each trade as one price.
    EXPECT_FALSE(rsi_of_newest_trades(history(14, wavy), 0));
    EXPECT_TRUE(rsi_of_newest_trades(history(15, wavy), 0));
    EXPECT_FALSE(bollinger_of_newest_trades(history(19, wavy), 0));
    EXPECT_TRUE(bollinger_of_newest_trades(history(20, wavy), 0));
    // 40 trades one second apart make 4 ten-second buckets.
    EXPECT_FALSE(rsi_of_newest_trades(history(40, wavy), 10));
}

// The same trades in the store: what the pool's RSI and Bollinger queries
// answer must be what the rebuild computes from its one read.
class NewestTradeIndicatorsOnStore : public database_pool::test::PoolTest {
protected:
    // Writes through a connection of its own to the file the pool uses; it is closed when the
    // function returns. ASSERT leaves only this helper and not the test, which is why the caller
    // counts the trades again after reading.
    void store(const std::vector<model::RawTransaction>& trades) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto stored = database::insert_raw_transactions_batch(*db, trades);
        ASSERT_TRUE(stored) << stored.error();
        // The count shows that no trade was dropped as a duplicate, even though pairs of them
        // share a time.
        ASSERT_EQ(*stored, trades.size());
    }
    // Reads through the pool, so the computed side works on the trades as the store returns them,
    // with its order for equal times.
    std::vector<model::RawTransaction> read_back() {
        auto read = run(database_pool::get_transactions_by_mint(*pool_, "MintRebuild1"));
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::vector<model::RawTransaction>{};
    }
};

TEST_F(NewestTradeIndicatorsOnStore, MatchTheStoreQueries) {
    // 150 trades, 7 s apart with a few sharing a time, over several buckets.
    std::vector<TradeSpec> specs;
    for (std::size_t i = 0; i < 150; ++i) {
        // The integer division i / 2 gives each pair of trades the same time. The factor 1 to 5
        // makes prices jump from one trade to the next, so a tie resolved differently on the two
        // sides would change the result.
        specs.push_back({1'700'000'000'000 + static_cast<std::int64_t>(i / 2) * 7'000, wavy(i) * (1 + i % 5)});
    }
    store(make_trades(specs));
    const auto trades = read_back();
    ASSERT_EQ(trades.size(), 150u);
    // 0 takes the trades one by one, the others are bucket widths in seconds. The widest leaves
    // too few closes for either indicator.
    for (std::uint64_t bucket : {0u, 5u, 60u, 300u}) {
        auto rsi = run(pool_->request(database_pool::CalculateRsiDynamic{"MintRebuild1", bucket}));
        ASSERT_TRUE(rsi) << rsi.error();
        // Both sides are optionals, so an absent answer has to match an absent one, and numbers
        // have to be equal to the last bit.
        EXPECT_EQ(rsi_of_newest_trades(trades, bucket), *rsi) << "bucket " << bucket;
        auto bands = run(pool_->request(database_pool::CalculateBollingerBandsDynamic{"MintRebuild1", bucket}));
        ASSERT_TRUE(bands) << bands.error();
        EXPECT_EQ(bollinger_of_newest_trades(trades, bucket), *bands) << "bucket " << bucket;
    }
    // The newest 64 trades span 224 s: enough 5 s buckets, too few minutes.
    EXPECT_TRUE(rsi_of_newest_trades(trades, 5));
    // Guards the loop above against passing on empty answers alone: at least one bucket width must
    // give a value and one must give none.
    EXPECT_FALSE(rsi_of_newest_trades(trades, 60));
}

}  // namespace
}  // namespace vexarin::cache
