// The per-window series (every window of a close series at once) against the
// single-window calls they stand in for: the same doubles bit for bit, for
// every length around the window size and through NaN, infinite, flat and
// signed-zero stretches.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "indicators/bollinger.hpp"
#include "indicators/indicator_test_series.hpp"
#include "indicators/rsi.hpp"

namespace vexarin::indicators {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct SeriesCase {
    std::string name;
    std::vector<double> values;
};

std::vector<SeriesCase> cases() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<SeriesCase> out;
    // Every length from empty to a few windows past the lane width, so each
    // split between windows worked side by side and the rest is met.
    for (std::size_t n = 0; n <= 34; ++n) {
        std::vector<double> closes;
        for (const auto& c : test::token_candles(n)) closes.push_back(c.close);
        out.push_back({"walk of " + std::to_string(n), closes});
    }
    std::vector<double> flat(40, 2.5e-8);
    out.push_back({"flat", flat});
    std::vector<double> zeros(30, 0.0);
    for (std::size_t i = 0; i < zeros.size(); i += 3) zeros[i] = -0.0;
    out.push_back({"signed zeros", zeros});
    std::vector<double> odd;
    for (const auto& c : test::token_candles(60)) odd.push_back(c.close);
    odd[17] = nan;
    odd[33] = inf;
    odd[34] = -inf;
    odd[45] = 1e300;
    out.push_back({"nan, infinities and a huge value", odd});
    return out;
}

TEST(WindowSeries, EveryWindowEqualsItsSingleCallBitForBit) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::span<const double> values(c.values);
        for (std::size_t period : {1u, 2u, 5u, 14u, 20u}) {
            SCOPED_TRACE("period " + std::to_string(period));
            const auto rsi = rsi_of_windows(values, period);
            ASSERT_EQ(rsi.size(), values.size() > period ? values.size() - period : 0);
            for (std::size_t k = 0; k < rsi.size(); ++k) {
                EXPECT_EQ(bits(rsi[k]), bits(rsi_of_window(values.subspan(k, period + 1)))) << "window " << k;
            }
            const auto bands = mean_and_deviation_of_windows(values, period);
            ASSERT_EQ(bands.size(), values.size() >= period ? values.size() - period + 1 : 0);
            for (std::size_t k = 0; k < bands.size(); ++k) {
                const MeanDeviation one = mean_and_deviation(values.subspan(k, period));
                EXPECT_EQ(bits(bands[k].mean), bits(one.mean)) << "window " << k;
                EXPECT_EQ(bits(bands[k].deviation), bits(one.deviation)) << "window " << k;
            }
        }
        EXPECT_TRUE(rsi_of_windows(values, 0).empty());
        EXPECT_TRUE(mean_and_deviation_of_windows(values, 0).empty());
    }
}

}  // namespace
}  // namespace vexarin::indicators
