#include "indicators/macd.hpp"

#include <algorithm>
#include <limits>

namespace vexarin::indicators {
namespace {

std::uint64_t at_least_one(std::uint64_t period) { return period == 0 ? 1 : period; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// One step of an average whose seed is the mean of its first `period` values;
// `seen` counts the values before this one.
void step_average(double& average, std::uint64_t period, std::uint64_t seen, double value, double sum) {
    const std::uint64_t seed_at = period - 1;
    if (seen == seed_at) {
        average = sum / static_cast<double>(period);
    } else if (seen > seed_at) {
        average = (static_cast<double>(period - 1) * average + 2.0 * value) / (static_cast<double>(period) + 1.0);
    }
}

}  // namespace

MacdCalculator::MacdCalculator(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal)
    : fast_(at_least_one(fast)), slow_(at_least_one(slow)), signal_(at_least_one(signal)) {}

MacdOutput MacdCalculator::add_price(double price) {
    const std::uint64_t n = count_;
    price_sum_ += price;
    count_ = saturating_add(count_, 1);

    step_average(fast_ema_, fast_, n, price, price_sum_);
    step_average(slow_ema_, slow_, n, price, price_sum_);

    const std::uint64_t longest = std::max(fast_, slow_);
    if (n < longest - 1) return {};

    const double macd = fast_ema_ - slow_ema_;
    last_macd_ = macd;
    macd_sum_ += macd;

    // The signal's seed is the mean of the first `signal_` MACD values, the
    // first of which came with price number `longest`.
    const std::uint64_t signal_seed_at = saturating_add(longest, signal_) - 2;
    if (n < signal_seed_at) return {macd, std::nullopt, std::nullopt};
    step_average(signal_ema_, signal_, n - (longest - 1), macd, macd_sum_);
    return {macd, signal_ema_, 2.0 * (macd - signal_ema_)};
}

}  // namespace vexarin::indicators
