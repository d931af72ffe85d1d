// Relative strength index over the closes of a stream.
//
//   indicators::RSICalculator rsi(14);
//   for (double close : closes) {
//       rsi.add_close(close);
//       double value = rsi.value();  // 50 until 15 closes were added
//   }
//
// The index of the last period + 1 closes: the plain means of their gains
// and losses (no smoothing, nothing remembered from earlier windows), and
// 100 - 100 / (1 + mean gain / mean loss). A window without a loss, a flat
// one included, reads 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "indicators/sliding_window.hpp"

namespace vexarin::indicators {

// The index of a window whose mean gain and mean loss are given:
// 100 - 100 / (1 + mean gain / mean loss), and 100 when the mean loss is 0
// (a flat window included). Every RSI of the system ends here.
double rsi_from_means(double mean_gain, double mean_loss);

// The RSI of consecutive values (oldest first, at least two): the plain means
// of the gains and losses between neighbours, summed oldest first. A change
// that is not a rise (a NaN too) is a loss of its size.
double rsi_of_window(std::span<const double> values);

// rsi_of_window of every run of `period` + 1 consecutive values: entry k
// covers values k through k + period, bit for bit what the single call gives
// for it (each window's gains and losses summed in order on its own; several
// windows are worked side by side). Empty for period 0 or fewer than
// period + 1 values.
std::vector<double> rsi_of_windows(std::span<const double> values, std::size_t period);

class RSICalculator {
public:
    explicit RSICalculator(std::uint64_t period);

    void add_close(double close);

    // 50 while fewer than period + 1 closes were added, and always for
    // period 0 (a window without differences has no direction).
    double value() const;

    std::uint64_t period() const noexcept { return period_; }
    std::uint64_t closes() const noexcept { return closes_; }

private:
    std::uint64_t period_;
    std::uint64_t closes_ = 0;
    std::optional<double> previous_close_;
    // The gains and losses of the last `period_` differences.
    SlidingWindow<WindowSum> gains_;
    SlidingWindow<WindowSum> losses_;
};

}  // namespace vexarin::indicators
