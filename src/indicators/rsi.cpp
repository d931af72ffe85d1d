#include "indicators/rsi.hpp"

#include <cmath>

namespace vexarin::indicators {

double rsi_from_means(double mean_gain, double mean_loss) {
    if (mean_loss == 0.0) return 100.0;
    return 100.0 - 100.0 / (1.0 + mean_gain / mean_loss);
}

double rsi_of_window(std::span<const double> values) {
    double gains = 0.0;
    double losses = 0.0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double change = values[i] - values[i - 1];
        if (change > 0.0) {
            gains += change;
        } else {
            losses += std::fabs(change);
        }
    }
    const double period = static_cast<double>(values.size() - 1);
    return rsi_from_means(gains / period, losses / period);
}

RSICalculator::RSICalculator(std::uint64_t period) : period_(period), gains_(period), losses_(period) {}

void RSICalculator::add_close(double close) {
    if (previous_close_) {
        const double change = close - *previous_close_;
        // Only a rise is a gain; anything else (a NaN too) is a loss of its size.
        const bool rise = change > 0.0;
        gains_.push(rise ? change : 0.0);
        losses_.push(rise ? 0.0 : std::fabs(change));
    }
    previous_close_ = close;
    if (closes_ < UINT64_MAX) ++closes_;
}

double RSICalculator::value() const {
    if (period_ == 0 || closes_ <= period_) return 50.0;
    const double period = static_cast<double>(period_);
    return rsi_from_means(gains_.figures().sum / period, losses_.figures().sum / period);
}

}  // namespace vexarin::indicators
