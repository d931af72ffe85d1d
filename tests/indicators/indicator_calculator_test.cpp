// The per-candle lists: MACD against a textbook EMA written here (alpha =
// 2 / (period + 1), seeded with the simple mean), OBV and its moving average
// against sums taken afresh, and calculate_all on its edge cases and on
// 10,000 candles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "indicators/indicator_calculator.hpp"
#include "indicators/indicator_test_series.hpp"

namespace vexarin::indicators {
namespace {

using test::candles_with_closes;
using test::reference_ema;


// The list calculate_macd should give: (0, 0) below index slow + signal,
// then the MACD line and signal line, 0 for either where it has not started.
std::vector<MacdPoint> reference_macd_list(const std::vector<double>& closes, std::size_t fast, std::size_t slow,
                                           std::size_t signal) {
    const std::vector<std::optional<double>> prices(closes.begin(), closes.end());
    const auto f = reference_ema(prices, fast);
    const auto s = reference_ema(prices, slow);
    std::vector<std::optional<double>> line(closes.size());
    for (std::size_t i = 0; i < closes.size(); ++i) {
        if (f[i] && s[i]) line[i] = *f[i] - *s[i];
    }
    const auto sig = reference_ema(line, signal);
    std::vector<MacdPoint> out(closes.size());
    for (std::size_t i = slow + signal; i < closes.size(); ++i) out[i] = {line[i].value_or(0.0), sig[i].value_or(0.0)};
    return out;
}

// The lines are differences of two averages of the closes, so their
// rounding scales with the closes, not with the (often far smaller) lines.
void expect_macd_near(const std::vector<MacdPoint>& got, const std::vector<double>& closes, std::size_t fast,
                      std::size_t slow, std::size_t signal, const std::string& what) {
    const auto want = reference_macd_list(closes, fast, slow, signal);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double tolerance = 1e-11 * std::fabs(closes[i]);
        ASSERT_NEAR(got[i].macd, want[i].macd, tolerance) << what << " entry " << i;
        ASSERT_NEAR(got[i].signal, want[i].signal, tolerance) << what << " entry " << i;
    }
}

struct MacdCase {
    std::string name;
    std::uint64_t fast, slow, signal;
    std::size_t first_reported;  // index of the first entry that is not (0, 0)
};

class MacdList : public ::testing::TestWithParam<MacdCase> {};

TEST_P(MacdList, MatchesTheTextbookLines) {
    const auto& c = GetParam();
    const auto candles = test::token_candles(300);
    const auto got = IndicatorCalculator::calculate_macd(candles, c.fast, c.slow, c.signal);
    expect_macd_near(got, test::closes_of(candles), c.fast, c.slow, c.signal, c.name);
    for (std::size_t i = 0; i < c.first_reported; ++i) EXPECT_EQ(got[i], MacdPoint{}) << "entry " << i;
    EXPECT_NE(got[c.first_reported].macd, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Periods, MacdList,
                         ::testing::Values(
                             // 35 zero pairs although the signal line exists from index 33.
                             MacdCase{"Standard", 12, 26, 9, 35}, MacdCase{"Short", 3, 5, 2, 7},
                             // The threshold is slow + signal even when fast is the longer period.
                             MacdCase{"FastLongerThanSlow", 6, 3, 2, 5}),
                         [](const auto& info) { return info.param.name; });

TEST(MacdList, SignalLineReadsZeroUntilItStarts) {
    // fast 6, slow 3, signal 2: entries from index 5, the MACD line from
    // index 5 (the sixth close), the signal line from index 6.
    const auto got = IndicatorCalculator::calculate_macd(test::token_candles(10), 6, 3, 2);
    EXPECT_NE(got[5].macd, 0.0);
    EXPECT_EQ(got[5].signal, 0.0);
    EXPECT_NE(got[6].signal, 0.0);
}

TEST(MacdList, ShortPeriodsByHand) {
    // fast 3, slow 5, signal 2 over closes 1..9: the fast average seeds at
    // close 3 with 2 and is then close - 1 ((2*2 + 2*4) / 4 = 3, ...); the
    // slow one seeds at close 5 with 3 and is then close - 2. The MACD line
    // is 1 from the fifth close, so the signal line (the mean of its first
    // two values, then the average) is 1 as well; all exact in binary.
    const auto got =
        IndicatorCalculator::calculate_macd(candles_with_closes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3, 5, 2);
    ASSERT_EQ(got.size(), 9u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(got[i], MacdPoint{}) << "entry " << i;
    EXPECT_EQ(got[7], (MacdPoint{1.0, 1.0}));
    EXPECT_EQ(got[8], (MacdPoint{1.0, 1.0}));
}

TEST(MacdList, HugePeriodsStayZeroWithoutOverflow) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    const auto got = IndicatorCalculator::calculate_macd(test::token_candles(50), 12, max - 1, 9);
    EXPECT_EQ(got, std::vector<MacdPoint>(50));
}

TEST(ObvList, DirectionRulesAndItsAverage) {
    const auto candles = candles_with_closes({1, 2, 2, 1}, {10, 20, 30, 40});
    const auto [obv, ma3] = IndicatorCalculator::calculate_obv(candles, 3);
    EXPECT_EQ(obv, (std::vector<double>{0, 20, 20, -20}));
    ASSERT_EQ(ma3.size(), 4u);
    EXPECT_EQ(ma3[0], 0.0);
    EXPECT_EQ(ma3[1], 0.0);
    EXPECT_DOUBLE_EQ(ma3[2], 40.0 / 3.0);
    EXPECT_DOUBLE_EQ(ma3[3], 20.0 / 3.0);
    const auto [obv2, ma2] = IndicatorCalculator::calculate_obv(candles, 2);
    EXPECT_EQ(ma2, (std::vector<double>{0, 10, 20, 0}));
}

TEST(ObvList, PeriodZeroOrOneCopiesTheObv) {
    const auto candles = test::token_candles(50);
    for (std::uint64_t p : {0u, 1u}) {
        const auto [obv, ma] = IndicatorCalculator::calculate_obv(candles, p);
        EXPECT_EQ(ma, obv) << "period " << p;
    }
}

// OBV by its rule and its average by summing each window afresh, over
// 10,000 candles. Candles 100 and 101 move the OBV up by 1e12 and straight
// back down: once they have left the window, the average must not carry
// any rounding from them (tolerance relative to the window's own values).
TEST(ObvList, TenThousandCandlesMatchTheReference) {
    auto candles = test::token_candles(10'000);
    candles[100].close = candles[99].close * 2.0;
    candles[101].close = candles[99].close;
    candles[100].volume = candles[101].volume = 1e12;
    std::vector<double> obv_ref;
    double obv = 0.0;
    for (std::size_t i = 0; i < candles.size(); ++i) {
        if (i > 0 && candles[i].close > candles[i - 1].close) obv += candles[i].volume;
        if (i > 0 && candles[i].close < candles[i - 1].close) obv -= candles[i].volume;
        obv_ref.push_back(obv);
    }
    const auto [got_obv, got_ma] = IndicatorCalculator::calculate_obv(candles, 30);
    ASSERT_EQ(got_obv.size(), candles.size());
    ASSERT_EQ(got_ma.size(), candles.size());
    for (std::size_t i = 0; i < candles.size(); ++i) {
        ASSERT_EQ(got_obv[i], obv_ref[i]) << "entry " << i;
        if (i < 29) {
            ASSERT_EQ(got_ma[i], 0.0) << "entry " << i;
            continue;
        }
        const double tolerance = 1e-13 * std::max(1.0, test::largest_magnitude(obv_ref, i + 1, 30));
        ASSERT_NEAR(got_ma[i], test::window_mean(obv_ref, i + 1, 30), tolerance) << "entry " << i;
    }
}

TEST(CalculateAll, NoCandlesGiveFiveEmptyLists) {
    const auto r = IndicatorCalculator::calculate_all({}, IndicatorConfig{});
    EXPECT_TRUE(r.macd.empty());
    EXPECT_TRUE(r.rsi.empty());
    EXPECT_TRUE(r.obv.empty());
    EXPECT_TRUE(r.obv_ma.empty());
    EXPECT_TRUE(r.bollinger.empty());
}

TEST(CalculateAll, OneCandleGivesThePlaceholders) {
    const auto r = IndicatorCalculator::calculate_all(candles_with_closes({2.5e-8}, {3.0}), IndicatorConfig{});
    EXPECT_EQ(r.macd, std::vector<MacdPoint>{MacdPoint{}});
    EXPECT_EQ(r.rsi, std::vector<double>{50.0});
    EXPECT_EQ(r.obv, std::vector<double>{0.0});
    EXPECT_EQ(r.obv_ma, std::vector<double>{0.0});
    EXPECT_EQ(r.bollinger, std::vector<BollingerBand>{BollingerBand{}});
}

TEST(CalculateAll, DefaultsAreTheSettingsInUse) {
    const IndicatorConfig c;
    EXPECT_EQ(c.macd_fast, 12u);
    EXPECT_EQ(c.macd_slow, 26u);
    EXPECT_EQ(c.macd_signal, 9u);
    EXPECT_EQ(c.rsi_period, 14u);
    EXPECT_EQ(c.obv_ma_period, 30u);
    EXPECT_EQ(c.bollinger_period, 20u);
    EXPECT_EQ(c.bollinger_std_dev, 2.0);
}

// Each list comes from its own setting (a mix-up of two periods shows).
TEST(CalculateAll, EachListUsesItsOwnSetting) {
    const auto candles = test::token_candles(400);
    const IndicatorConfig c{.macd_fast = 5, .macd_slow = 11, .macd_signal = 4, .rsi_period = 7,
                            .obv_ma_period = 13, .bollinger_period = 17, .bollinger_std_dev = 1.5};
    const auto r = IndicatorCalculator::calculate_all(candles, c);
    EXPECT_EQ(r.macd, IndicatorCalculator::calculate_macd(candles, 5, 11, 4));
    EXPECT_EQ(r.rsi, IndicatorCalculator::calculate_rsi(candles, 7));
    const auto [obv, obv_ma] = IndicatorCalculator::calculate_obv(candles, 13);
    EXPECT_EQ(r.obv, obv);
    EXPECT_EQ(r.obv_ma, obv_ma);
    EXPECT_EQ(r.bollinger, IndicatorCalculator::calculate_bollinger(candles, 17, 1.5));
    expect_macd_near(r.macd, test::closes_of(candles), 5, 11, 4, "macd");
}

TEST(CalculateAll, TenThousandCandlesGiveFullLengthLists) {
    const auto candles = test::token_candles(10'000);
    const auto r = IndicatorCalculator::calculate_all(candles, IndicatorConfig{});
    for (std::size_t size : {r.macd.size(), r.rsi.size(), r.obv.size(), r.obv_ma.size(), r.bollinger.size()}) {
        EXPECT_EQ(size, candles.size());
    }
    expect_macd_near(r.macd, test::closes_of(candles), 12, 26, 9, "macd");
    EXPECT_TRUE(std::all_of(r.rsi.begin(), r.rsi.end(), [](double v) { return v >= 0.0 && v <= 100.0; }));
}

}  // namespace
}  // namespace vexarin::indicators
