#include "swap/amount_units.hpp"

#include <cmath>
#include <limits>

namespace vexarin::swap {

std::uint64_t base_units_of(double amount, unsigned decimals) {
    const double product = amount * std::pow(10.0, static_cast<double>(decimals));
    if (!(product > 0.0)) return 0;  // negative, zero or NaN
    // 2^64 is the first double beyond the range.
    if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

std::uint64_t nearest_base_units_of(double amount, unsigned decimals) {
    const double product = std::round(amount * std::pow(10.0, static_cast<double>(decimals)));
    if (!(product > 0.0)) return 0;  // negative, zero or NaN
    if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

}  // namespace vexarin::swap
