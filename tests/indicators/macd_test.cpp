// The streaming MACD calculator against an independent EMA written here in
// its textbook form (alpha = 2 / (period + 1), seeded with a simple mean),
// plus the warm-up boundaries of each output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indicators/indicator_test_series.hpp"
#include "indicators/macd.hpp"

namespace vexarin::indicators {
namespace {

using test::reference_ema;


struct Reference {
    std::vector<std::optional<double>> macd, signal, histogram;
};

Reference reference_macd(const std::vector<double>& prices, std::size_t fast, std::size_t slow, std::size_t signal) {
    std::vector<std::optional<double>> p(prices.begin(), prices.end());
    const auto f = reference_ema(p, fast);
    const auto s = reference_ema(p, slow);
    Reference r;
    r.macd.resize(prices.size());
    for (std::size_t i = 0; i < prices.size(); ++i) {
        if (f[i] && s[i]) r.macd[i] = *f[i] - *s[i];
    }
    r.signal = reference_ema(r.macd, signal);
    r.histogram.resize(prices.size());
    for (std::size_t i = 0; i < prices.size(); ++i) {
        if (r.signal[i]) r.histogram[i] = 2.0 * (*r.macd[i] - *r.signal[i]);
    }
    return r;
}

void expect_close(const std::optional<double>& got, const std::optional<double>& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (!got) return;
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(*want));
    EXPECT_NEAR(*got, *want, tolerance) << what;
}

std::vector<double> wavy_prices(std::size_t n) {
    std::vector<double> prices;
    for (std::size_t i = 0; i < n; ++i) {
        prices.push_back(1e-6 * (50.0 + 10.0 * std::sin(static_cast<double>(i) / 3.0) + static_cast<double>(i % 7)));
    }
    return prices;
}

struct PeriodCase {
    std::size_t fast, slow, signal;
};

class MacdAgainstReference : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(MacdAgainstReference, EveryOutputMatches) {
    const auto c = GetParam();
    const auto prices = wavy_prices(120);
    const auto want = reference_macd(prices, c.fast, c.slow, c.signal);
    MacdCalculator macd(c.fast, c.slow, c.signal);
    for (std::size_t i = 0; i < prices.size(); ++i) {
        const MacdOutput got = macd.add_price(prices[i]);
        const std::string at = "price " + std::to_string(i);
        expect_close(got.macd, want.macd[i], "macd at " + at);
        expect_close(got.signal, want.signal[i], "signal at " + at);
        expect_close(got.histogram, want.histogram[i], "histogram at " + at);
    }
    EXPECT_EQ(macd.count(), prices.size());
}

INSTANTIATE_TEST_SUITE_P(Periods, MacdAgainstReference,
                         ::testing::Values(PeriodCase{12, 26, 9}, PeriodCase{3, 5, 2}, PeriodCase{8, 100, 1},
                                           PeriodCase{5, 3, 4},  // fast longer than slow
                                           PeriodCase{1, 1, 1}));

TEST(MacdCalculator, WarmUpBoundariesWithSmallPeriods) {
    // fast 3, slow 5, signal 2: nothing for 4 prices, MACD from the 5th, the
    // signal from the 6th as the mean of the first two MACD values.
    MacdCalculator macd(3, 5, 2);
    const std::vector<double> prices = {1, 2, 3, 4, 5, 6, 7};
    std::vector<MacdOutput> out;
    for (double p : prices) out.push_back(macd.add_price(p));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], MacdOutput{}) << i;

    // By hand: fast seeds at price 3 with 2, then (2*2 + 2*4)/4 = 3, then
    // (2*3 + 2*5)/4 = 4, then 5; slow seeds at price 5 with 3, then
    // (4*3 + 2*6)/6 = 4.
    ASSERT_TRUE(out[4].macd);
    EXPECT_DOUBLE_EQ(*out[4].macd, 4.0 - 3.0);
    EXPECT_FALSE(out[4].signal);
    EXPECT_FALSE(out[4].histogram);
    ASSERT_TRUE(out[5].signal);
    EXPECT_DOUBLE_EQ(*out[5].macd, 5.0 - 4.0);
    EXPECT_DOUBLE_EQ(*out[5].signal, (1.0 + 1.0) / 2.0);
    EXPECT_DOUBLE_EQ(*out[5].histogram, 0.0);
    EXPECT_DOUBLE_EQ(macd.last_macd(), 1.0);
}

TEST(MacdCalculator, HistogramIsTwiceTheGap) {
    MacdCalculator macd(2, 3, 2);
    MacdOutput last;
    for (double p : {1.0, 4.0, 2.0, 8.0, 3.0, 9.0}) last = macd.add_price(p);
    ASSERT_TRUE(last.histogram);
    EXPECT_DOUBLE_EQ(*last.histogram, 2.0 * (*last.macd - *last.signal));
    EXPECT_NE(*last.histogram, *last.macd - *last.signal);
}

TEST(MacdCalculator, ZeroPeriodsBehaveAsOne) {
    // Stored settings may say 0; the averages are then the values themselves.
    MacdCalculator zero(0, 0, 0);
    MacdCalculator one(1, 1, 1);
    for (double p : {3.0, 1.0, 4.0}) EXPECT_EQ(zero.add_price(p), one.add_price(p));
}

TEST(MacdCalculator, HugePeriodsNeverProduceOutput) {
    MacdCalculator macd(UINT64_MAX, UINT64_MAX, UINT64_MAX);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(macd.add_price(1.0 + i), MacdOutput{});
}

}  // namespace
}  // namespace vexarin::indicators
