#include "cache/chart_rsi.hpp"

#include <cmath>

namespace vexarin::cache::charts {

std::size_t fill_chart_rsi(std::span<model::OHLCVData> candles) {
    constexpr std::size_t period = CHART_RSI_PERIOD;
    for (std::size_t i = 0; i < candles.size() && i < period; ++i) candles[i].rsi_value.reset();
    if (candles.size() < period) return 0;

    for (std::size_t i = period; i < candles.size(); ++i) {
        double gains = 0.0;
        double losses = 0.0;
        for (std::size_t k = i + 1 - period; k <= i; ++k) {
            const double change = candles[k].close - candles[k - 1].close;
            if (change > 0) {
                gains += change;
            } else {
                losses += std::fabs(change);
            }
        }
        const double average_gain = gains / static_cast<double>(period);
        const double average_loss = losses / static_cast<double>(period);
        candles[i].rsi_value =
            average_loss == 0.0 ? 100.0 : 100.0 - 100.0 / (average_gain / average_loss + 1.0);
    }
    return candles.size() - period;
}

}  // namespace vexarin::cache::charts
