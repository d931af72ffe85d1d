// Exact decimal numbers for money arithmetic: a sign, a 96-bit coefficient and
// a scale of 0..28 decimal places (value = coefficient / 10^scale).
//
// Results are exact while they fit; otherwise they are rounded to the nearest
// representable value with ties to even (banker's rounding). Operations never
// throw. Overflow (a magnitude beyond 2^96 - 1 at scale 0):
//   - checked_* give nullopt;
//   - add / subtract / multiply / divide / percentage_change saturate to
//     ±max(), so money code never dies on an absurd input.
// divide fails only on a zero divisor ("Division by zero").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::core {

class PreciseDecimal {
public:
    static constexpr int MAX_SCALE = 28;

    // Zero.
    constexpr PreciseDecimal() = default;

    static PreciseDecimal from_i64(std::int64_t value);

    // Keeps only the digits the double accounts for (its shortest round-trip
    // text), so 0.1 becomes exactly 0.1. Fractional digits beyond the 28th are
    // rounded off. Fails for NaN ("Cannot convert NaN to decimal"), infinities
    // ("Cannot convert infinity to decimal") and magnitudes of 2^96 or more
    // ("Value out of decimal range: {shortest text}").
    static core::Result<PreciseDecimal> from_f64(double value);

    // Plain decimal text: optional sign, digits with an optional fraction
    // ("5", "5.", ".5", "-0.25"); no exponent, no blanks. Fraction digits
    // beyond the 28th are rounded off. Errors: "Invalid decimal text: '{t}'",
    // "Value out of decimal range: {t}".
    static core::Result<PreciseDecimal> from_text(std::string_view text);

    static PreciseDecimal max();  // 79228162514264337593543950335
    static PreciseDecimal min();  // -max()

    // The nearest double.
    double to_f64() const;
    // Every digit of the scale is written ("1.50" stays "1.50"); no exponent.
    std::string to_string() const;

    bool is_zero() const noexcept { return coefficient_ == 0; }
    bool is_negative() const noexcept { return negative_; }
    int scale() const noexcept { return scale_; }
    unsigned __int128 coefficient() const noexcept { return coefficient_; }

    std::optional<PreciseDecimal> checked_add(const PreciseDecimal& other) const;
    std::optional<PreciseDecimal> checked_sub(const PreciseDecimal& other) const;
    std::optional<PreciseDecimal> checked_mul(const PreciseDecimal& other) const;
    // nullopt for a zero divisor as well as for overflow.
    std::optional<PreciseDecimal> checked_div(const PreciseDecimal& other) const;

    PreciseDecimal add(const PreciseDecimal& other) const;
    PreciseDecimal subtract(const PreciseDecimal& other) const;
    PreciseDecimal multiply(const PreciseDecimal& other) const;
    core::Result<PreciseDecimal> divide(const PreciseDecimal& other) const;

    // (new - this) / this * 100; zero when this is zero.
    PreciseDecimal percentage_change(const PreciseDecimal& new_value) const;

    // By value: 1.5 == 1.50, -0 == 0.
    friend bool operator==(const PreciseDecimal& a, const PreciseDecimal& b) {
        return a.compare(b) == 0;
    }
    friend std::strong_ordering operator<=>(const PreciseDecimal& a, const PreciseDecimal& b) {
        return a.compare(b) <=> 0;
    }

private:
    PreciseDecimal(unsigned __int128 coefficient, int scale, bool negative)
        : coefficient_(coefficient), scale_(static_cast<std::uint8_t>(scale)),
          negative_(negative && coefficient != 0) {}

    int compare(const PreciseDecimal& other) const;
    std::optional<PreciseDecimal> add_signed(const PreciseDecimal& other, bool negate_other) const;
    PreciseDecimal saturated(bool negative) const;

    unsigned __int128 coefficient_ = 0;  // < 2^96
    std::uint8_t scale_ = 0;             // 0..28
    bool negative_ = false;              // never set for zero
};

// Profit and loss of selling `amount` (spent at `entry_price`) at
// `exit_price`, computed in exact decimal: amount / entry * exit - amount.
// A value that has no decimal form (NaN, infinity, too large) counts as zero;
// a zero entry price gives 0.0.
double calculate_pnl(double exit_price, double entry_price, double amount);

// Percentage change from `old_value` to `new_value` in exact decimal, with the
// same zero rules: a zero (or unconvertible) old value gives 0.0, an
// unconvertible new value gives -100.0.
double calculate_percentage_change(double old_value, double new_value);

}  // namespace vexarin::core
