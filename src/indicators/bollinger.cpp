/*
 * Computes means, population deviations and Bollinger bands over runs of consecutive values. One
 * pair of functions works on finished spans in two passes, first the means and then the squared
 * differences from them. The band function instead feeds closes one at a time through a sliding
 * window and reads mean and variance from it once it is full.
 */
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

std::vector<MeanDeviation> mean_and_deviation_of_windows(std::span<const double> values, std::size_t period) {
    std::vector<MeanDeviation> out;
    if (period == 0 || values.size() < period) return out;
    // Five values with period 3 give 5 - 3 + 1 = 3 windows; the check above keeps this unsigned
    // subtraction from wrapping.
    const std::size_t windows = values.size() - period + 1;
    const double count = static_cast<double>(period);
    const double* v = values.data();
    std::vector<double> sums(windows);
    sum_each_window(windows, period, [v](std::size_t k, std::size_t i) { return v[k + i]; }, sums.data());
    out.resize(windows);
    for (std::size_t k = 0; k < windows; ++k) out[k].mean = sums[k] / count;
    // The second pass reads the finished means through this pointer, so out must not be resized
    // from here on.
    const MeanDeviation* m = out.data();
    sum_each_window(
        windows, period,
        [v, m](std::size_t k, std::size_t i) { return (v[k + i] - m[k].mean) * (v[k + i] - m[k].mean); },
        sums.data());
    for (std::size_t k = 0; k < windows; ++k) out[k].deviation = std::sqrt(sums[k] / count);
    return out;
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
            // The zero band keeps entry i lined up with close i.
            bands.push_back({});
            continue;
        }
        // Closes 1, 2, 3 with width 2 give mean 2, variance 2/3 and deviation about 0.816, so the
        // band runs from about 0.367 to 3.633.
        const WindowMoments m = window.figures();
        const double deviation = std::sqrt(m.population_variance());
        bands.push_back({m.mean - width * deviation, m.mean, m.mean + width * deviation});
    }
    return bands;
}

}  // namespace vexarin::indicators
