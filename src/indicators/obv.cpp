#include "indicators/obv.hpp"

namespace vexarin::indicators {

ObvCalculator::ObvCalculator(std::size_t moving_average_period) : period_(moving_average_period) {}

ObvPoint ObvCalculator::add_data(double close, double volume) {
    if (previous_close_) {
        if (close > *previous_close_) {
            obv_ += volume;
        } else if (close < *previous_close_) {
            obv_ -= volume;
        }
    }
    previous_close_ = close;
    ++points_;

    ObvPoint point{obv_, std::nullopt};
    if (period_ == 0) return point;
    push_window(obv_);
    if (window_size() > period_) pop_window();
    if (window_size() == period_) point.moving_average = window_sum() / static_cast<double>(period_);
    return point;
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
