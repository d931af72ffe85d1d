// On-balance volume (OBV) with its moving average, computed point by point.
//
//   indicators::ObvCalculator obv(30);
//   for (const auto& candle : candles) {
//       auto point = obv.add_data(candle.close, candle.volume);
//       // point.obv, point.moving_average (empty until 30 points were added)
//   }
//
// The OBV starts at 0 and the first point leaves it there; every later point
// adds its volume when its close is above the previous close, subtracts it
// when below and leaves the OBV as it is when equal.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vexarin::indicators {

struct ObvPoint {
    double obv = 0.0;
    // Mean of the last `period` OBV values; empty while fewer were added,
    // and always empty for period 0.
    std::optional<double> moving_average;

    bool operator==(const ObvPoint&) const = default;
};

class ObvCalculator {
public:
    explicit ObvCalculator(std::size_t moving_average_period);

    ObvPoint add_data(double close, double volume);

    // The point the last add_data gives when a fresh calculator takes the
    // closes and volumes pair by pair (the same doubles), without building
    // the average of every earlier point: the window takes only the values
    // from its last refill on. Nothing (a default point) for no pairs; pairs
    // beyond the shorter span are ignored.
    static ObvPoint last_point(std::span<const double> closes, std::span<const double> volumes,
                               std::size_t moving_average_period);

    double obv() const noexcept { return obv_; }
    std::size_t points() const noexcept { return points_; }
    std::size_t moving_average_period() const noexcept { return period_; }

private:
    std::size_t period_;
    double obv_ = 0.0;
    std::optional<double> previous_close_;
    std::size_t points_ = 0;
    // The last `period_` OBV values as a queue of two stacks, so the window
    // sum is built by additions only: a value that leaves the window is never
    // subtracted, and a huge value passing through cannot wipe out the small
    // ones beside it (as a running add-and-subtract sum would), however long
    // the stream runs. Newest values go to `incoming_`; `outgoing_` holds the
    // older ones, oldest last, each with the sum of itself and everything
    // below it.
    std::vector<double> incoming_;
    double incoming_sum_ = 0.0;
    std::vector<std::pair<double, double>> outgoing_;  // (value, sum down to the bottom)

    void step(double close, double volume);

    void push_window(double value);
    void pop_window();
    std::size_t window_size() const noexcept { return incoming_.size() + outgoing_.size(); }
    double window_sum() const noexcept { return (outgoing_.empty() ? 0.0 : outgoing_.back().second) + incoming_sum_; }
};

}  // namespace vexarin::indicators
