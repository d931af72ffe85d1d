// RSI: the streaming calculator and the per-candle list, against an RSI
// written here the plain way (each window's gains and losses summed afresh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "indicators/indicator_calculator.hpp"
#include "indicators/indicator_test_series.hpp"
#include "indicators/rsi.hpp"

namespace vexarin::indicators {
namespace {

using test::candles_with_closes;

// RSI of the last period + 1 closes of closes[0, end).
double reference_rsi(const std::vector<double>& closes, std::size_t end, std::size_t period) {
    if (period == 0 || end < period + 1) return 50.0;
    double gains = 0.0, losses = 0.0;
    for (std::size_t i = end - period; i < end; ++i) {
        const double d = closes[i] - closes[i - 1];
        if (d > 0) {
            gains += d;
        } else {
            losses -= d;
        }
    }
    const double mean_gain = gains / static_cast<double>(period);
    const double mean_loss = losses / static_cast<double>(period);
    if (mean_loss == 0.0) return 100.0;
    return 100.0 - 100.0 / (1.0 + mean_gain / mean_loss);
}

TEST(RSICalculator, HandComputedWindow) {
    // Period 3 over 1, 2, 1, 3: gains 1 + 2, loss 1, so RS = 3 and RSI = 75.
    RSICalculator rsi(3);
    const std::vector<double> closes{1, 2, 1, 3};
    for (std::size_t i = 0; i < closes.size(); ++i) {
        rsi.add_close(closes[i]);
        if (i < 3) {
            EXPECT_EQ(rsi.value(), 50.0) << "close " << i;
        }
    }
    EXPECT_DOUBLE_EQ(rsi.value(), 75.0);
    // Only the last four closes count: 2, 1, 3, 0 gives gains 2, losses 1 + 3.
    rsi.add_close(0);
    EXPECT_DOUBLE_EQ(rsi.value(), 100.0 - 100.0 / (1.0 + 2.0 / 4.0));
    EXPECT_EQ(rsi.closes(), 5u);
}

// The one formula every RSI of the system ends in, and the window form the
// store, the token rebuild and the chart compute with.
TEST(RsiWindow, HandComputedWindows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> values;
        double expected;
    };
    const Case cases[] = {
        {"gains 1 + 2, loss 1: RS 3", {1, 2, 1, 3}, 75.0},
        {"losses only", {3, 2, 1}, 0.0},
        {"gains only", {1, 2, 3}, 100.0},
        {"flat: no loss reads 100", {2, 2, 2, 2}, 100.0},
        {"equal gains and losses", {1, 2, 1}, 50.0},
        {"a NaN change is a loss of its size", {1, nan, 2}, nan},
    };
    for (const auto& c : cases) {
        const double got = rsi_of_window(c.values);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(got, c.expected) << c.name;
        }
    }
    EXPECT_EQ(rsi_from_means(0.0, 0.0), 100.0);
    EXPECT_EQ(rsi_from_means(2.0, 0.0), 100.0);
    EXPECT_EQ(rsi_from_means(0.0, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(rsi_from_means(3.0, 1.0), 75.0);
}

TEST(RsiWindow, AgreesWithTheStreamingCalculatorOnItsLastWindow) {
    std::vector<double> closes;
    for (int i = 0; i < 40; ++i) closes.push_back(1e-8 * (100.0 + std::sin(i * 0.7) * 5.0 + i));
    RSICalculator streaming(14);
    for (double c : closes) streaming.add_close(c);
    const std::span<const double> last(closes.data() + closes.size() - 15, 15);
    EXPECT_NEAR(rsi_of_window(last), streaming.value(), 1e-9);
    EXPECT_DOUBLE_EQ(rsi_of_window(last), reference_rsi(closes, closes.size(), 14));
}

TEST(RSICalculator, PeriodZeroStaysNeutral) {
    RSICalculator rsi(0);
    for (double c : {1.0, 5.0, 2.0}) rsi.add_close(c);
    EXPECT_EQ(rsi.value(), 50.0);
}

struct ShapeCase {
    std::string name;
    std::vector<double> closes;
    double from_index_14;  // every entry from index 14 on
};

class RsiShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RsiShapes, PeriodFourteen) {
    const auto& c = GetParam();
    const auto rsi = IndicatorCalculator::calculate_rsi(candles_with_closes(c.closes), 14);
    ASSERT_EQ(rsi.size(), c.closes.size());
    for (std::size_t i = 0; i < rsi.size(); ++i) EXPECT_EQ(rsi[i], i < 14 ? 50.0 : c.from_index_14) << "entry " << i;
}

std::vector<double> line(std::size_t n, double start, double step) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(start + step * static_cast<double>(i));
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, RsiShapes,
                         ::testing::Values(ShapeCase{"Rising", line(40, 1e-8, 1e-10), 100.0},
                                           ShapeCase{"Flat", line(40, 2.5e-8, 0.0), 100.0},
                                           ShapeCase{"Falling", line(40, 1e-6, -1e-8), 0.0}),
                         [](const auto& info) { return info.param.name; });

TEST(RsiList, PeriodZeroIsFiftyEverywhere) {
    const auto rsi = IndicatorCalculator::calculate_rsi(test::token_candles(30), 0);
    EXPECT_EQ(rsi, std::vector<double>(30, 50.0));
}

TEST(RsiList, EmptyCandlesGiveNothing) { EXPECT_TRUE(IndicatorCalculator::calculate_rsi({}, 14).empty()); }

TEST(RsiList, TenThousandCandlesMatchTheReference) {
    const auto candles = test::token_candles(10'000);
    const auto closes = test::closes_of(candles);
    for (std::size_t period : {2u, 14u, 100u}) {
        const auto rsi = IndicatorCalculator::calculate_rsi(candles, period);
        ASSERT_EQ(rsi.size(), candles.size());
        for (std::size_t i = 0; i < rsi.size(); ++i) {
            ASSERT_NEAR(rsi[i], reference_rsi(closes, i + 1, period), 1e-9) << "period " << period << " entry " << i;
        }
    }
}

// A price that jumps by 1e17 and back while small moves happen around it:
// once it has left the window, a flat window must read exactly 100 again
// and later windows must match the reference (a running total that
// subtracts what leaves would keep a residue of the jump for ever).
TEST(RsiList, AJumpLeavesNoTraceOnceOutOfTheWindow) {
    std::vector<double> closes{1.0, 1.3, 1.1, 1e17, 1.2, 1.25, 1.05};
    for (int i = 0; i < 6; ++i) closes.push_back(2.0);  // flat
    for (int i = 0; i < 30; ++i) closes.push_back(2.0 + 0.1 * std::sin(i));
    const std::size_t period = 5;
    const auto rsi = IndicatorCalculator::calculate_rsi(candles_with_closes(closes), period);
    EXPECT_EQ(rsi[12], 100.0);  // closes 7 to 12 are all 2.0
    for (std::size_t i = 13; i < closes.size(); ++i) {
        EXPECT_NEAR(rsi[i], reference_rsi(closes, i + 1, period), 1e-9) << "entry " << i;
    }
}

TEST(RsiList, ANanCloseSpoilsOnlyTheWindowsThatHoldIt) {
    std::vector<double> closes = line(20, 1.0, 0.5);
    closes[6] = std::numeric_limits<double>::quiet_NaN();
    const auto rsi = IndicatorCalculator::calculate_rsi(candles_with_closes(closes), 3);
    // The NaN close enters two differences (5 to 6 and 6 to 7): windows
    // ending at 6 through 9 hold one of them.
    for (std::size_t i = 3; i < closes.size(); ++i) EXPECT_EQ(std::isnan(rsi[i]), i >= 6 && i <= 9) << "entry " << i;
    EXPECT_EQ(rsi[10], 100.0);
}

}  // namespace
}  // namespace vexarin::indicators
