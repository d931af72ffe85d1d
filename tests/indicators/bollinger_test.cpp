// Bollinger bands against a two-pass mean and population deviation written
// here, with the warm-up and the degenerate periods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "indicators/bollinger.hpp"
#include "indicators/indicator_calculator.hpp"
#include "indicators/indicator_test_series.hpp"

namespace vexarin::indicators {
namespace {

using test::candles_with_closes;
using test::window_mean;
using test::window_population_deviation;

TEST(Bollinger, HandComputedWindow) {
    // Mean 5, squared differences 9+1+1+1+0+0+4+16 = 32, population
    // variance 32 / 8 = 4 (the sample variance would be 32 / 7).
    const std::vector<double> closes{2, 4, 4, 4, 5, 5, 7, 9};
    const auto bands = calculate_bollinger_bands(closes, 8, 2.0);
    ASSERT_EQ(bands.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(bands[i], BollingerBand{}) << "entry " << i;
    EXPECT_DOUBLE_EQ(bands[7].lower, 1.0);
    EXPECT_DOUBLE_EQ(bands[7].middle, 5.0);
    EXPECT_DOUBLE_EQ(bands[7].upper, 9.0);
    // The width scales the deviation only.
    const auto narrow = calculate_bollinger_bands(closes, 8, 0.5);
    EXPECT_DOUBLE_EQ(narrow[7].lower, 4.0);
    EXPECT_DOUBLE_EQ(narrow[7].upper, 6.0);
}

// The two-pass mean and deviation the store and the token rebuild band with.
TEST(MeanDeviation, HandComputedWindows) {
    struct Case {
        std::vector<double> values;
        double mean;
        double deviation;
    };
    const Case cases[] = {
        {{2, 4, 4, 4, 5, 5, 7, 9}, 5.0, 2.0},  // divided by 8, not 7
        {{3}, 3.0, 0.0},
        {{5, 5, 5}, 5.0, 0.0},
        {{-1, 1}, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        const MeanDeviation m = mean_and_deviation(c.values);
        EXPECT_DOUBLE_EQ(m.mean, c.mean) << c.values.size();
        EXPECT_DOUBLE_EQ(m.deviation, c.deviation) << c.values.size();
    }
    const std::vector<double> closes = [] {
        std::vector<double> v;
        for (int i = 0; i < 20; ++i) v.push_back(1e-8 * (50.0 + (i % 7) * 0.3));
        return v;
    }();
    const MeanDeviation m = mean_and_deviation(closes);
    EXPECT_DOUBLE_EQ(m.mean, window_mean(closes, closes.size(), closes.size()));
    EXPECT_DOUBLE_EQ(m.deviation, window_population_deviation(closes, closes.size(), closes.size()));
}

TEST(Bollinger, IdenticalClosesGiveThreeEqualBands) {
    // A busy history first, so the flat window is not the whole stream.
    std::vector<double> closes;
    for (int i = 0; i < 45; ++i) closes.push_back(3e-8 * (1.0 + 0.2 * std::sin(i)));
    for (int i = 0; i < 20; ++i) closes.push_back(4.2e-8);
    const auto band = calculate_bollinger_bands(closes, 20, 2.0).back();
    EXPECT_EQ(band, (BollingerBand{4.2e-8, 4.2e-8, 4.2e-8}));
}

TEST(Bollinger, PeriodZeroOrOneIsTheCloseThreeTimes) {
    const std::vector<double> closes{1.5, -2.0, 3e-9};
    for (std::uint64_t period : {0u, 1u}) {
        const auto bands = calculate_bollinger_bands(closes, period, 2.0);
        ASSERT_EQ(bands.size(), closes.size());
        for (std::size_t i = 0; i < closes.size(); ++i) {
            EXPECT_EQ(bands[i], (BollingerBand{closes[i], closes[i], closes[i]})) << "period " << period;
        }
    }
}

TEST(Bollinger, PeriodLongerThanTheSeriesIsAllZeros) {
    const auto bands = calculate_bollinger_bands(std::vector<double>{1, 2, 3}, std::numeric_limits<std::uint64_t>::max(), 2.0);
    EXPECT_EQ(bands, std::vector<BollingerBand>(3));
}

// Memecoin-sized prices over 10,000 candles, plus one absurd spike: every
// band matches the two-pass reference relative to the window's scale.
TEST(Bollinger, TenThousandCandlesMatchTheReference) {
    auto candles = test::token_candles(10'000);
    candles[4'000].close = 5e3;  // a broken trade's price
    const auto closes = test::closes_of(candles);
    for (std::uint64_t period : {2u, 20u, 250u}) {
        const auto bands = IndicatorCalculator::calculate_bollinger(candles, period, 2.0);
        ASSERT_EQ(bands.size(), closes.size());
        for (std::size_t i = period - 1; i < closes.size(); ++i) {
            const double mean = window_mean(closes, i + 1, period);
            const double deviation = window_population_deviation(closes, i + 1, period);
            const double tolerance = 1e-12 * test::largest_magnitude(closes, i + 1, period);
            const std::string at = "period " + std::to_string(period) + " entry " + std::to_string(i);
            ASSERT_NEAR(bands[i].middle, mean, tolerance) << at;
            ASSERT_NEAR(bands[i].lower, mean - 2.0 * deviation, tolerance) << at;
            ASSERT_NEAR(bands[i].upper, mean + 2.0 * deviation, tolerance) << at;
        }
    }
}

}  // namespace
}  // namespace vexarin::indicators
