/*
 * Computes the chart's RSI from the candles' closing prices and writes it back into the same
 * candles, clearing the leading ones that have too little history.
 */
#include "cache/chart_rsi.hpp"

#include <vector>

#include "indicators/rsi.hpp"

namespace vexarin::cache::charts {

std::size_t fill_chart_rsi(std::span<model::OHLCVData> candles) {
    constexpr std::size_t period = CHART_RSI_PERIOD;
    for (std::size_t i = 0; i < candles.size() && i < period; ++i) candles[i].rsi_value.reset();
    if (candles.size() < period) return 0;

    std::vector<double> closes;
    closes.reserve(candles.size());
    for (const auto& candle : candles) closes.push_back(candle.close);
    // A fresh window of period + 1 closes per candle.
    const std::vector<double> values = indicators::rsi_of_windows(closes, period);
    // The first window ends at index 14, so values[0] belongs there: 20 candles get 6 values, and
    // exactly 14 get none.
    for (std::size_t i = period; i < candles.size(); ++i) candles[i].rsi_value = values[i - period];
    return candles.size() - period;
}

}  // namespace vexarin::cache::charts
