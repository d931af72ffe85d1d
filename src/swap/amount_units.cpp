#include "swap/amount_units.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "core/number_text.hpp"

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

core::Result<std::uint64_t> swap_lamports(double sol) {
    if (!(sol > 0.0)) return core::Error{"Amount must be positive"};
    const std::uint64_t lamports = lamports_of(sol);
    if (lamports == 0) {
        return core::Error{"Amount " + core::format_float(sol) +
                           " SOL is below 1 lamport, the least a swap trades: nothing ordered"};
    }
    return lamports;
}

core::Result<std::uint64_t> swap_base_units(double tokens, unsigned decimals) {
    if (!(tokens > 0.0)) return core::Error{"Amount must be positive"};
    const std::uint64_t units = nearest_base_units_of(tokens, decimals);
    if (units == 0) {
        return core::Error{"Amount " + core::format_float(tokens) + " tokens is below 1 base unit of the token (" +
                           std::to_string(decimals) + " decimals), the least a swap trades: nothing ordered"};
    }
    return units;
}

}  // namespace vexarin::swap
