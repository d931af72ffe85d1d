// The window figures against sums taken afresh over each window, including
// streams where a running add-and-subtract total goes wrong for good.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "indicators/indicator_test_series.hpp"
#include "indicators/sliding_window.hpp"

namespace vexarin::indicators {
namespace {

using test::largest_magnitude;
using test::window_mean;
using test::window_population_deviation;

// Small values around a 1e17 spike, then a long tail of small values.
std::vector<double> spiky_stream() {
    std::vector<double> values{0.5, 0.25, 1e17, -1e17, 3.0};
    for (int i = 0; i < 200; ++i) values.push_back(0.3 + 0.01 * (i % 17) - 0.002 * (i % 5));
    return values;
}

// Every full window of the stream, for each capacity, against the brute
// force; the tolerance is relative to the largest value inside the window,
// so a spike that has left must not leave any error behind.
TEST(SlidingWindow, FiguresMatchEachWindowTakenAfresh) {
    const auto values = spiky_stream();
    for (std::uint64_t capacity : {1u, 2u, 3u, 7u, 30u}) {
        SlidingWindow<WindowSum> sums(capacity);
        SlidingWindow<WindowMoments> moments(capacity);
        for (std::size_t i = 0; i < values.size(); ++i) {
            sums.push(values[i]);
            moments.push(values[i]);
            const std::size_t held = std::min<std::size_t>(i + 1, capacity);
            ASSERT_EQ(sums.size(), held);
            ASSERT_EQ(sums.full(), held == capacity);
            const double scale = std::max(1.0, largest_magnitude(values, i + 1, held));
            const std::string at = "capacity " + std::to_string(capacity) + " value " + std::to_string(i);
            EXPECT_NEAR(sums.figures().sum / static_cast<double>(held), window_mean(values, i + 1, held), 1e-13 * scale)
                << at;
            EXPECT_EQ(moments.figures().count, held) << at;
            EXPECT_NEAR(moments.figures().mean, window_mean(values, i + 1, held), 1e-13 * scale) << at;
            EXPECT_NEAR(std::sqrt(moments.figures().population_variance()),
                        window_population_deviation(values, i + 1, held), 1e-12 * scale)
                << at;
        }
    }
}

TEST(SlidingWindow, EqualValuesHaveNoSpreadAtAll) {
    // Tiny prices with a long history of other values before the flat run.
    SlidingWindow<WindowMoments> window(20);
    for (int i = 0; i < 57; ++i) window.push(1e-8 * (1.0 + 0.3 * std::sin(i)));
    for (int i = 0; i < 20; ++i) window.push(2.7e-8);
    EXPECT_EQ(window.figures().mean, 2.7e-8);
    EXPECT_EQ(window.figures().population_variance(), 0.0);
}

TEST(SlidingWindow, ANanSpoilsOnlyTheWindowsThatHoldIt) {
    SlidingWindow<WindowSum> sums(3);
    SlidingWindow<WindowMoments> moments(3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values{1, 2, nan, 4, 5, 6, 7};
    for (std::size_t i = 0; i < values.size(); ++i) {
        sums.push(values[i]);
        moments.push(values[i]);
        const bool holds_nan = i >= 2 && i <= 4;
        EXPECT_EQ(std::isnan(sums.figures().sum), holds_nan) << i;
        EXPECT_EQ(std::isnan(moments.figures().mean), holds_nan) << i;
    }
    EXPECT_EQ(sums.figures().sum, 18.0);
    EXPECT_EQ(moments.figures().mean, 6.0);
    EXPECT_DOUBLE_EQ(moments.figures().population_variance(), 2.0 / 3.0);
}

TEST(SlidingWindow, CapacityZeroHoldsNothing) {
    SlidingWindow<WindowSum> window(0);
    window.push(5.0);
    EXPECT_EQ(window.size(), 0u);
    EXPECT_FALSE(window.full());
    EXPECT_EQ(window.figures().sum, 0.0);
}

TEST(SlidingWindow, HugeCapacityOnlyHoldsWhatWasPushed) {
    SlidingWindow<WindowSum> window(std::numeric_limits<std::uint64_t>::max());
    for (int i = 1; i <= 4; ++i) window.push(i);
    EXPECT_EQ(window.size(), 4u);
    EXPECT_FALSE(window.full());
    EXPECT_EQ(window.figures().sum, 10.0);
}

}  // namespace
}  // namespace vexarin::indicators
