#include "indicators/bollinger.hpp"

#include <cmath>

#include "indicators/sliding_window.hpp"

namespace vexarin::indicators {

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
