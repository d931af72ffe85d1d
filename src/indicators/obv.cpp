#include "indicators/obv.hpp"

#include <algorithm>

namespace vexarin::indicators {

ObvCalculator::ObvCalculator(std::size_t moving_average_period) : period_(moving_average_period) {}

void ObvCalculator::step(double close, double volume) {
    if (previous_close_) {
        if (close > *previous_close_) {
            obv_ += volume;
        } else if (close < *previous_close_) {
            obv_ -= volume;
        }
    }
    previous_close_ = close;
    ++points_;
}

ObvPoint ObvCalculator::add_data(double close, double volume) {
    step(close, volume);

    ObvPoint point{obv_, std::nullopt};
    if (period_ == 0) return point;
    push_window(obv_);
    if (window_size() > period_) pop_window();
    if (window_size() == period_) point.moving_average = window_sum() / static_cast<double>(period_);
    return point;
}

ObvPoint ObvCalculator::last_point(std::span<const double> closes, std::span<const double> volumes,
                                   std::size_t moving_average_period) {
    const std::size_t n = std::min(closes.size(), volumes.size());
    ObvCalculator calculator(moving_average_period);
    // Fed from the start, the window refills (moves its values over and
    // drops the oldest) at every (period + 1)-th value, and each refill
    // starts its sums afresh; what it holds at the end comes from the last
    // refill's period + 1 values on. A fresh window fed from the first of
    // those refills at the same value and ends with the same sums.
    std::size_t first = 0;
    if (moving_average_period > 0 && moving_average_period < n) {
        const std::size_t cycle = moving_average_period + 1;
        first = n / cycle * cycle - cycle;
    }
    for (std::size_t i = 0; i < first; ++i) calculator.step(closes[i], volumes[i]);
    ObvPoint last;
    for (std::size_t i = first; i < n; ++i) last = calculator.add_data(closes[i], volumes[i]);
    return last;
}

void ObvCalculator::push_window(double value) {
    incoming_.push_back(value);
    incoming_sum_ += value;
}

void ObvCalculator::pop_window() {
    if (outgoing_.empty()) {
        // Move the incoming values over, newest first, so the oldest ends on
        // top; each entry carries the sum of itself and the newer ones below.
        double sum = 0.0;
        for (auto it = incoming_.rbegin(); it != incoming_.rend(); ++it) {
            sum += *it;
            outgoing_.emplace_back(*it, sum);
        }
        incoming_.clear();
        incoming_sum_ = 0.0;
    }
    outgoing_.pop_back();
}

}  // namespace vexarin::indicators
