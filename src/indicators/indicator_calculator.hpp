// The four indicators over a token's candles, one entry per candle,
// index-aligned with the candle list: MACD with its signal line, RSI,
// on-balance volume with its moving average, and Bollinger bands. Where an
// indicator is not defined yet (its warm-up) the entry holds a fixed
// placeholder (0 or 50, as each function says) instead of being left out.
// Only the candles' close and volume are read. Pure computations: nothing
// fails, nothing blocks.
//
//   auto results = indicators::IndicatorCalculator::calculate_all(candles, indicators::IndicatorConfig{});
//   const auto [macd, signal] = results.macd.back();
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "model/live_token_data.hpp"
#include "indicators/bollinger.hpp"

namespace vexarin::indicators {

using model::OHLCVData;

// The defaults are the settings every caller uses.
struct IndicatorConfig {
    std::uint64_t macd_fast = 12;
    std::uint64_t macd_slow = 26;
    std::uint64_t macd_signal = 9;
    std::uint64_t rsi_period = 14;
    std::uint64_t obv_ma_period = 30;
    std::uint64_t bollinger_period = 20;
    double bollinger_std_dev = 2.0;
};

struct MacdPoint {
    double macd = 0.0;    // the MACD line
    double signal = 0.0;  // its signal line

    bool operator==(const MacdPoint&) const = default;
};

// Five lists, each as long as the candle list.
struct IndicatorResults {
    std::vector<MacdPoint> macd;
    std::vector<double> rsi;  // 0 to 100
    std::vector<double> obv;
    std::vector<double> obv_ma;
    std::vector<BollingerBand> bollinger;
};

class IndicatorCalculator {
public:
    // Empty candles give five empty lists; otherwise the four functions
    // below with the config's settings.
    static IndicatorResults calculate_all(std::span<const OHLCVData> candles, const IndicatorConfig& config);

    // The MacdCalculator's MACD line and signal line after each close; the
    // entries are (0, 0) while the index is below slow + signal (the slow
    // period, not the longer one), so with 12/26/9 the first 35 are (0, 0)
    // although the signal line exists from index 33 on. An entry from there
    // on holds the calculator's latest values, 0 for a line that has not
    // started yet (possible when fast > slow).
    static std::vector<MacdPoint> calculate_macd(std::span<const OHLCVData> candles, std::uint64_t fast,
                                                 std::uint64_t slow, std::uint64_t signal);

    // 50 for the entries before index `period`, then RSICalculator::value()
    // over the closes so far; 50 everywhere for period 0.
    static std::vector<double> calculate_rsi(std::span<const OHLCVData> candles, std::uint64_t period);

    // (obv, obv_ma): the ObvCalculator's OBV after each candle, and the mean
    // of the last `ma_period` OBV values, 0 for the entries before index
    // ma_period - 1; for ma_period 0 or 1 obv_ma is a copy of obv.
    static std::pair<std::vector<double>, std::vector<double>> calculate_obv(std::span<const OHLCVData> candles,
                                                                             std::uint64_t ma_period);

    // calculate_bollinger_bands over the closes.
    static std::vector<BollingerBand> calculate_bollinger(std::span<const OHLCVData> candles, std::uint64_t period,
                                                          double std_dev);
};

}  // namespace vexarin::indicators
