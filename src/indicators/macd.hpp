// MACD (moving average convergence/divergence) computed price by price.
//
//   indicators::MacdCalculator macd(12, 26, 9);
//   for (double price : series) {
//       auto out = macd.add_price(price);
//       // out.macd from the slow period's price on; out.signal and
//       // out.histogram once `signal` MACD values exist.
//   }
//
// Each average starts as the plain mean of its first `period` values and then
// follows avg = ((period - 1) * avg + 2 * value) / (period + 1). The MACD is
// fast average - slow average; the signal line is the same kind of average
// over the MACD values; the histogram is twice (MACD - signal).
#pragma once

#include <cstdint>
#include <optional>

namespace vexarin::indicators {

struct MacdOutput {
    std::optional<double> macd;
    std::optional<double> signal;
    std::optional<double> histogram;

    bool operator==(const MacdOutput&) const = default;
};

class MacdCalculator {
public:
    // A period of 0 is taken as 1 (the average is then the value itself).
    MacdCalculator(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal);

    MacdOutput add_price(double price);

    std::uint64_t count() const noexcept { return count_; }
    // The latest MACD value and signal line (0 before they exist).
    double last_macd() const noexcept { return last_macd_; }
    double signal_line() const noexcept { return signal_ema_; }

private:
    std::uint64_t fast_;
    std::uint64_t slow_;
    std::uint64_t signal_;
    double price_sum_ = 0.0;
    double fast_ema_ = 0.0;
    double slow_ema_ = 0.0;
    double last_macd_ = 0.0;
    double macd_sum_ = 0.0;
    double signal_ema_ = 0.0;
    std::uint64_t count_ = 0;
};

}  // namespace vexarin::indicators
