#include "fees/token_count.hpp"

#include <algorithm>
#include <string>

namespace vexarin::fees {
namespace {

using u128 = unsigned __int128;

u128 power_of_ten(int exponent) {
    u128 p = 1;
    for (int i = 0; i < exponent; ++i) p *= 10;
    return p;
}

// The coefficient's digits with `scale` of them after the point.
std::string decimal_text(u128 coefficient, int scale, bool negative) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(coefficient % 10)));
        coefficient /= 10;
    } while (coefficient != 0);
    while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    if (scale > 0) digits.insert(digits.end() - scale, '.');
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

}  // namespace

core::PreciseDecimal round_to_places(const core::PreciseDecimal& value, int places) {
    places = std::clamp(places, 0, core::PreciseDecimal::MAX_SCALE);
    if (value.scale() <= places) return value;
    const u128 divisor = power_of_ten(value.scale() - places);
    u128 kept = value.coefficient() / divisor;
    const u128 rest = value.coefficient() % divisor;
    const u128 half = divisor / 2;
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    // Rounding up never outgrows the coefficient: fewer places leave room.
    auto rounded = core::PreciseDecimal::from_text(decimal_text(kept, places, value.is_negative()));
    return rounded ? *rounded : value;
}

core::Result<double> tokens_for_sol(double sol_amount, double token_price) {
    auto amount = core::PreciseDecimal::from_f64(sol_amount);
    auto price = core::PreciseDecimal::from_f64(token_price);
    const core::PreciseDecimal a = amount ? *amount : core::PreciseDecimal{};
    const core::PreciseDecimal p = price ? *price : core::PreciseDecimal::from_i64(1);
    if (p.is_zero()) return 0.0;
    auto quotient = a.checked_div(p);
    if (!quotient) return core::Error{std::string(TOKEN_COUNT_OUT_OF_RANGE)};
    return round_to_places(*quotient, TOKEN_COUNT_PLACES).to_f64();
}

}  // namespace vexarin::fees
