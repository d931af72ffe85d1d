// Bollinger bands over a series of closes: the mean of the last `period`
// closes with a band `width` population standard deviations either side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexarin::indicators {

struct BollingerBand {
    double lower = 0.0;
    double middle = 0.0;
    double upper = 0.0;

    bool operator==(const BollingerBand&) const = default;
};

// Mean and population standard deviation (the square root of the mean
// squared difference from the mean, divided by the count, not count - 1) of
// a window of values, each in one plain pass in order. Empty: NaN for both.
struct MeanDeviation {
    double mean = 0.0;
    double deviation = 0.0;
};
MeanDeviation mean_and_deviation(std::span<const double> values);

// mean_and_deviation of every run of `period` consecutive values: entry k
// covers values k through k + period - 1, bit for bit what the single call
// gives for it (each window summed in order on its own; several windows are
// worked side by side). Empty for period 0 or fewer values than the period.
std::vector<MeanDeviation> mean_and_deviation_of_windows(std::span<const double> values, std::size_t period);

// One band per close. Period 0 or 1: every band is the close itself three
// times. Otherwise the entries before index period - 1 are all zeros, and
// entry i covers closes i - period + 1 through i: middle = their mean,
// deviation = square root of the mean squared difference from it (divided by
// the period, not period - 1), lower/upper = middle -/+ width x deviation.
std::vector<BollingerBand> calculate_bollinger_bands(std::span<const double> closes, std::uint64_t period,
                                                     double width);

}  // namespace vexarin::indicators
