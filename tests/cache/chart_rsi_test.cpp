// The candle chart's RSI: which candles get one, the plain 14-difference
// window (no smoothing), and the limits 100 and 0. Expected values are worked
// out by hand in the comments.
#include "cache/chart_rsi.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexarin::cache::charts {
namespace {

std::vector<model::OHLCVData> candles_closing_at(const std::vector<double>& closes) {
    std::vector<model::OHLCVData> out;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        model::OHLCVData c;
        c.timestamp = static_cast<std::int64_t>(i) * 60'000;
        c.open = c.high = c.low = c.close = closes[i];
        out.push_back(c);
    }
    return out;
}

std::vector<double> rising(std::size_t n, double from, double step) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(from + step * static_cast<double>(i));
    return out;
}

struct RsiCase {
    std::string name;
    std::vector<double> closes;
    std::optional<double> newest;  // rsi_value of the last candle
};

void PrintTo(const RsiCase& c, std::ostream* os) { *os << c.name; }

class ChartRsi : public ::testing::TestWithParam<RsiCase> {};

TEST_P(ChartRsi, NewestCandle) {
    auto candles = candles_closing_at(GetParam().closes);
    fill_chart_rsi(candles);
    ASSERT_FALSE(candles.empty());
    ASSERT_EQ(candles.back().rsi_value.has_value(), GetParam().newest.has_value());
    if (GetParam().newest) {
        EXPECT_NEAR(*candles.back().rsi_value, *GetParam().newest, 1e-9);
    }
}

// 15 candles give one window of 14 differences d1..d14.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartRsi,
    ::testing::Values(RsiCase{"OnlyGains", rising(15, 1.0, 1.0), 100.0},
                      RsiCase{"Flat", std::vector<double>(15, 5.0), 100.0},  // no loss, no gain
                      RsiCase{"OnlyLosses", rising(15, 20.0, -1.0), 0.0},
                      // 7 gains of 2 and 7 losses of 1: 1 / 0.5 = 2, 100 - 100/3.
                      RsiCase{"TwoToOne", {10, 12, 11, 13, 12, 14, 13, 15, 14, 16, 15, 17, 16, 18, 17},
                              100.0 - 100.0 / 3.0},
                      // d1 = -10, d2..d14 = +1: 13/14 over 10/14, 100 - 100/2.3.
                      RsiCase{"OneBigLoss", {20, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
                              100.0 - 100.0 / 2.3},
                      // The big loss is 15 differences back: out of the window.
                      RsiCase{"LossLeavesTheWindow",
                              {20, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 100.0},
                      RsiCase{"ThirteenCandles", rising(13, 1.0, 1.0), std::nullopt},
                      RsiCase{"FourteenCandles", rising(14, 1.0, 1.0), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ChartRsiCandles, FirstFourteenAreNullAndTheCountIsReturned) {
    auto candles = candles_closing_at(rising(20, 1.0, 1.0));
    for (auto& c : candles) c.rsi_value = -1.0;  // stale values are replaced
    EXPECT_EQ(fill_chart_rsi(candles), 6u);
    for (std::size_t i = 0; i < candles.size(); ++i) {
        if (i < CHART_RSI_PERIOD) {
            EXPECT_FALSE(candles[i].rsi_value) << i;
        } else {
            EXPECT_EQ(candles[i].rsi_value, 100.0) << i;
        }
    }

    auto fourteen = candles_closing_at(rising(14, 1.0, 1.0));
    EXPECT_EQ(fill_chart_rsi(fourteen), 0u);
    std::vector<model::OHLCVData> none;
    EXPECT_EQ(fill_chart_rsi(none), 0u);
}

}  // namespace
}  // namespace vexarin::cache::charts
