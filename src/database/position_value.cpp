/*
 * Sums the percentages and profits of executed trade steps, and works out how many tokens remain
 * unsold. The sums use plain doubles, while the token amount is multiplied as decimals, rounded
 * through text and turned back into a double.
 */
#include "database/position_value.hpp"

#include <algorithm>
#include <string>

#include "core/precise_decimal.hpp"

namespace vexarin::database {
namespace {

using core::PreciseDecimal;

constexpr int kTokenDecimals = 9;

// A double that has no decimal form counts as zero, so a product with it is zero too.
PreciseDecimal decimal_or_zero(double value) {
    auto d = PreciseDecimal::from_f64(value);
    return d ? *d : PreciseDecimal{};
}

// The decimal rounded to `places` fractional digits, ties to even, as plain
// decimal text (the decimal type itself offers no rounding to a scale).
std::string rounded_text(const PreciseDecimal& value, int places) {
    unsigned __int128 coefficient = value.coefficient();
    int scale = value.scale();
    if (scale > places) {
        unsigned __int128 divisor = 1;
        // The divisor becomes ten to the number of digits dropped, so the remainder is exactly
        // what rounding loses.
        for (int i = places; i < scale; ++i) divisor *= 10;
        const unsigned __int128 quotient = coefficient / divisor;
        const unsigned __int128 remainder = coefficient % divisor;
        const unsigned __int128 twice = remainder * 2;
        // On a tie only an odd quotient goes up: to 0 places, 2.5 (quotient 2, remainder 5) stays
        // 2 and 3.5 becomes 4.
        const bool round_up = twice > divisor || (twice == divisor && (quotient & 1) != 0);
        coefficient = quotient + (round_up ? 1 : 0);
        scale = places;
    }
    // Digits are gathered lowest first and padded with zeros until one stands before the point:
    // coefficient 5 at scale 2 becomes "500", reversed "005", then "0.05".
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(coefficient % 10)));
        coefficient /= 10;
    } while (coefficient != 0);
    while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    if (scale > 0) digits.insert(digits.end() - scale, '.');
    if (value.is_negative()) digits.insert(digits.begin(), '-');
    return digits;
}

}  // namespace

double executed_sell_percentage(const std::vector<model::TradeStep>& steps) {
    double sum = 0.0;
    for (const auto& step : steps) {
        if (step.status == model::StepStatus::executed) sum += step.sell_percentage;
    }
    return sum;
}

double executed_step_pnl(const std::vector<model::TradeStep>& steps) {
    double sum = 0.0;
    for (const auto& step : steps) {
        // An executed step without a recorded profit adds nothing.
        if (step.status == model::StepStatus::executed && step.step_pnl) sum += *step.step_pnl;
    }
    return sum;
}

// The first argument is a fraction, not a percentage: 0.25 of 1000 gives 250.
double unsold_token_amount(double unsold_fraction, double original_token_amount) {
    const PreciseDecimal product = decimal_or_zero(unsold_fraction).multiply(decimal_or_zero(original_token_amount));
    auto rounded = PreciseDecimal::from_text(rounded_text(product, kTokenDecimals));
    return rounded ? rounded->to_f64() : 0.0;
}

}  // namespace vexarin::database
