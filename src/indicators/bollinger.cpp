#include "indicators/bollinger.hpp"

#include <cmath>

#include "indicators/sliding_window.hpp"

namespace vexarin::indicators {

MeanDeviation mean_and_deviation(std::span<const double> values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    const double count = static_cast<double>(values.size());
    const double mean = sum / count;
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return {mean, std::sqrt(squares / count)};
}

std::vector<BollingerBand> calculate_bollinger_bands(std::span<const double> closes, std::uint64_t period,
                                                     double width) {
    std::vector<BollingerBand> bands;
    bands.reserve(closes.size());
    if (period <= 1) {
        for (double close : closes) bands.push_back({close, close, close});
        return bands;
    }
    SlidingWindow<WindowMoments> window(period);
    for (double close : closes) {
        window.push(close);
        if (!window.full()) {
            bands.push_back({});
            continue;
        }
        const WindowMoments m = window.figures();
        const double deviation = std::sqrt(m.population_variance());
        bands.push_back({m.mean - width * deviation, m.mean, m.mean + width * deviation});
    }
    return bands;
}

}  // namespace vexarin::indicators
