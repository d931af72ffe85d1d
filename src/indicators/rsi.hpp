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

#include <cstdint>
#include <optional>

#include "indicators/sliding_window.hpp"

namespace vexarin::indicators {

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
