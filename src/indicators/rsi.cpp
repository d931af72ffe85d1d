/*
 * Computes the relative strength index for one window, for every window of a series, or close by
 * close. Each route splits the changes between neighbouring values into gains and losses, divides
 * both sums by the number of changes and hands the means to the same closing formula. The
 * streaming class keeps the two sides in separate windows that advance together.
 */
#include "indicators/rsi.hpp"

#include <cmath>

namespace vexarin::indicators {

double rsi_from_means(double mean_gain, double mean_loss) {
    // Without this a flat window would divide 0 by 0 and give NaN. Otherwise, mean gain 3 and mean
    // loss 1 give 100 - 100 / 4 = 75.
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
    // Counts changes, not values, which is why two values are the minimum: a single one would make
    // both means 0 / 0.
    const double period = static_cast<double>(values.size() - 1);
    return rsi_from_means(gains / period, losses / period);
}

std::vector<double> rsi_of_windows(std::span<const double> values, std::size_t period) {
    std::vector<double> out;
    if (period == 0 || values.size() <= period) return out;
    // Each change's gain and loss once; a window adds 0.0 where the plain
    // loop adds nothing, which leaves its sums (never -0.0) unchanged.
    const std::size_t changes = values.size() - 1;
    std::vector<double> gains(changes);
    std::vector<double> losses(changes);
    for (std::size_t i = 0; i < changes; ++i) {
        const double change = values[i + 1] - values[i];
        const bool rise = change > 0.0;
        gains[i] = rise ? change : 0.0;
        losses[i] = rise ? 0.0 : std::fabs(change);
    }
    // Five values with period 2 have 4 changes and so 3 windows.
    const std::size_t windows = changes - period + 1;
    std::vector<double> gain_sums(windows);
    std::vector<double> loss_sums(windows);
    const double* g = gains.data();
    const double* l = losses.data();
    sum_each_window(windows, period, [g](std::size_t k, std::size_t i) { return g[k + i]; }, gain_sums.data());
    sum_each_window(windows, period, [l](std::size_t k, std::size_t i) { return l[k + i]; }, loss_sums.data());
    const double count = static_cast<double>(period);
    out.resize(windows);
    for (std::size_t k = 0; k < windows; ++k) out[k] = rsi_from_means(gain_sums[k] / count, loss_sums[k] / count);
    return out;
}

RSICalculator::RSICalculator(std::uint64_t period) : period_(period), gains_(period), losses_(period) {}

void RSICalculator::add_close(double close) {
    if (previous_close_) {
        const double change = close - *previous_close_;
        // Only a rise is a gain; anything else (a NaN too) is a loss of its size.
        const bool rise = change > 0.0;
        // Both windows take an entry for every change, a zero on the side that doesn't apply, so
        // they always cover the same differences.
        gains_.push(rise ? change : 0.0);
        losses_.push(rise ? 0.0 : std::fabs(change));
    }
    previous_close_ = close;
    // Stopping at the maximum matters because a count wrapped to 0 would send value() back to its
    // warm-up answer.
    if (closes_ < UINT64_MAX) ++closes_;
}

double RSICalculator::value() const {
    // The first close yields no change, so period_ changes need period_ + 1 closes; period 14
    // leaves this branch at the 15th.
    if (period_ == 0 || closes_ <= period_) return 50.0;
    const double period = static_cast<double>(period_);
    return rsi_from_means(gains_.figures().sum / period, losses_.figures().sum / period);
}

}  // namespace vexarin::indicators
