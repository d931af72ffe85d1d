// On-balance volume calculator: direction rules, the moving-average window,
// and a window sum that stays exact when huge values pass through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indicators/obv.hpp"

namespace vexarin::indicators {
namespace {

struct Input {
    double close;
    double volume;
};

struct SeriesCase {
    std::string name;
    std::size_t period;
    std::vector<Input> inputs;
    std::vector<ObvPoint> expected;
};

class ObvSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(ObvSeries, ReportsEveryPoint) {
    const auto& c = GetParam();
    ObvCalculator obv(c.period);
    ASSERT_EQ(c.inputs.size(), c.expected.size());
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        const ObvPoint got = obv.add_data(c.inputs[i].close, c.inputs[i].volume);
        EXPECT_DOUBLE_EQ(got.obv, c.expected[i].obv) << "point " << i;
        ASSERT_EQ(got.moving_average.has_value(), c.expected[i].moving_average.has_value()) << "point " << i;
        if (got.moving_average) {
            EXPECT_DOUBLE_EQ(*got.moving_average, *c.expected[i].moving_average) << "point " << i;
        }
    }
    EXPECT_EQ(obv.points(), c.inputs.size());
}

constexpr std::optional<double> none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, ObvSeries,
    ::testing::Values(
        // Up adds, equal keeps, down subtracts; the first volume never counts.
        SeriesCase{"DirectionRules", 0, {{1, 10}, {2, 20}, {2, 30}, {1, 40}}, {{0, none}, {20, none}, {20, none}, {-20, none}}},
        SeriesCase{"FirstPointStaysAtZero", 0, {{5, 1e6}}, {{0, none}}},
        // The mean of the last three values, empty until there are three.
        SeriesCase{"MovingAverageOfThree",
                   3,
                   {{1, 99}, {2, 10}, {3, 10}, {4, 10}, {5, 10}},
                   {{0, none}, {10, none}, {20, 10.0}, {30, 20.0}, {40, 30.0}}},
        SeriesCase{"PeriodOneIsTheObvItself", 1, {{1, 5}, {0.5, 7}, {0.7, 2}}, {{0, 0.0}, {-7, -7.0}, {-5, -5.0}}},
        SeriesCase{"PeriodLongerThanTheStream", 10, {{1, 1}, {2, 1}, {3, 1}}, {{0, none}, {1, none}, {2, none}}},
        // Negative volumes move the OBV the other way, as given.
        SeriesCase{"VolumeTakenAsGiven", 2, {{1, 0}, {2, -3}, {1, -4}}, {{0, none}, {-3, -1.5}, {1, -1.0}}}),
    [](const auto& info) { return info.param.name; });

TEST(ObvCalculatorTest, StartsEmpty) {
    ObvCalculator obv(30);
    EXPECT_EQ(obv.obv(), 0.0);
    EXPECT_EQ(obv.points(), 0u);
    EXPECT_EQ(obv.moving_average_period(), 30u);
}

// Brute force: the mean of the last `period` values, summed oldest first.
std::optional<double> mean_of_last(const std::vector<double>& values, std::size_t period) {
    if (period == 0 || values.size() < period) return std::nullopt;
    double sum = 0.0;
    for (std::size_t i = values.size() - period; i < values.size(); ++i) sum += values[i];
    return sum / static_cast<double>(period);
}

double largest_magnitude_of_last(const std::vector<double>& values, std::size_t period) {
    double m = 0.0;
    for (std::size_t i = values.size() - period; i < values.size(); ++i) m = std::max(m, std::fabs(values[i]));
    return m;
}

// A 1e17 jump up and back down, then small steps: a running sum that adds
// each new value and subtracts the leaving one loses the small values that
// were added while 1e17 was in it, and its mean stays wrong from then on.
TEST(ObvCalculatorTest, MovingAverageStaysExactAfterAHugeValueLeavesTheWindow) {
    for (std::size_t period : {2u, 3u, 5u, 8u}) {
        ObvCalculator obv(period);
        std::vector<double> history;
        std::vector<Input> inputs{{1, 0}, {2, 1e17}, {1, 1e17}};
        double close = 1;
        for (int i = 0; i < 60; ++i) {
            close += (i % 3 == 2) ? -1 : 1;
            inputs.push_back({close, 0.3 + 0.01 * i});
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const ObvPoint got = obv.add_data(inputs[i].close, inputs[i].volume);
            history.push_back(got.obv);
            const auto expected = mean_of_last(history, period);
            ASSERT_EQ(got.moving_average.has_value(), expected.has_value()) << "period " << period << " point " << i;
            if (!expected) continue;
            const double tolerance = 1e-12 * std::max(1.0, largest_magnitude_of_last(history, period));
            EXPECT_NEAR(*got.moving_average, *expected, tolerance) << "period " << period << " point " << i;
        }
    }
}

TEST(ObvCalculatorTest, LongStreamMatchesBruteForce) {
    ObvCalculator obv(30);
    std::vector<double> history;
    double close = 100;
    for (int i = 0; i < 20000; ++i) {
        close += (i * 7919 % 13) - 6;  // a deterministic walk with flat steps
        const ObvPoint got = obv.add_data(close, 0.001 * (i % 97) + 1e-6);
        history.push_back(got.obv);
        if (i < 19900) continue;
        ASSERT_TRUE(got.moving_average.has_value());
        EXPECT_NEAR(*got.moving_average, *mean_of_last(history, 30), 1e-9) << "point " << i;
    }
}

// The last point of a whole series, fed at once, against the calculator fed
// point by point: the same doubles for every length around the window's
// refills, with volumes whose window sums depend on their order.
TEST(ObvCalculatorTest, LastPointOfASeriesEqualsTheLastAddedBitForBit) {
    std::vector<double> closes;
    std::vector<double> volumes;
    for (int i = 0; i < 140; ++i) {
        closes.push_back(1.0 + (i * 7 % 5) - 0.5 * (i % 3));
        volumes.push_back(i % 9 == 4 ? 1e16 : 0.1 + 0.013 * (i % 11));
    }
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t period : {0u, 1u, 2u, 3u, 7u, 30u}) {
        for (std::size_t n = 0; n <= closes.size(); ++n) {
            SCOPED_TRACE("period " + std::to_string(period) + ", " + std::to_string(n) + " points");
            ObvCalculator calculator(period);
            ObvPoint want;
            for (std::size_t i = 0; i < n; ++i) want = calculator.add_data(closes[i], volumes[i]);
            const ObvPoint got =
                ObvCalculator::last_point(std::span(closes).first(n), std::span(volumes).first(n), period);
            EXPECT_EQ(bits(got.obv), bits(want.obv));
            ASSERT_EQ(got.moving_average.has_value(), want.moving_average.has_value());
            if (want.moving_average) {
                EXPECT_EQ(bits(*got.moving_average), bits(*want.moving_average));
            }
        }
    }
    // Pairs beyond the shorter span are left out.
    EXPECT_EQ(ObvCalculator::last_point(closes, std::span(volumes).first(40), 30),
              ObvCalculator::last_point(std::span(closes).first(40), std::span(volumes).first(40), 30));
}

}  // namespace
}  // namespace vexarin::indicators
