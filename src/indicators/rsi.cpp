#include "indicators/rsi.hpp"

#include <cmath>

namespace vexarin::indicators {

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
    const double mean_gain = gains_.figures().sum / period;
    const double mean_loss = losses_.figures().sum / period;
    if (mean_loss == 0.0) return 100.0;
    return 100.0 - 100.0 / (1.0 + mean_gain / mean_loss);
}

}  // namespace vexarin::indicators
