// Numbers as text: the one family of helpers every writer of texts, logs and
// reports uses, and the strict parsers behind settings readers. Also checked
// integer arithmetic for values that come from outside.
//
// Spellings shared by every formatter: NaN is "NaN", infinities are "inf" and
// "-inf"; the sign of negative zero is kept ("-0", "-0.00"), as printf does.
// Nothing here depends on the C locale (GTK sets it from the environment).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexarin::core {

// Shortest text that reads back as exactly the same double, never in exponent
// form: 1.0 → "1", 0.1 → "0.1", 1e-7 → "0.0000001", 1e21 → "1" + 21 zeros,
// 5e-324 → "0.000…0005" written out in full.
std::string format_float(double value);

// Exactly `decimals` digits after the point (none, and no point, for 0),
// rounded from the exact binary value with ties to even, like printf("%.*f"):
// 0.125 → "0.12", 2.675 → "2.67" (its double is 2.67499…). A negative value
// that rounds to zero keeps its sign ("-0.00"). NaN and infinities use the
// shared spellings whatever `decimals` is. `decimals` is clamped to
// [0, 1074]: no double has more fractional digits than that.
std::string format_fixed(double value, int decimals);

// Whole text is an optional single '+' or '-' and then one or more ASCII
// digits (leading zeros allowed), inside the int64 range. No blanks.
std::optional<std::int64_t> parse_i64(std::string_view text);

// Whole text is an optional single '+' and then one or more ASCII digits,
// inside the uint64 range. "-0" is refused.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Whole text is a decimal number: optional sign, digits with an optional
// fraction ("5", "5.", ".5", "5.25" — at least one digit on either side of
// the point), then an optional exponent ('e' or 'E', optional sign, digits);
// or "inf", "infinity", "nan" in any letter case with an optional sign.
// Nothing else: no blanks, no hex, no "nan(…)", no empty text. The result is
// the nearest double. A finite number whose magnitude lies beyond the double
// range (it would round to infinity, or to zero while not being zero) is
// refused, like an out-of-range integer.
std::optional<double> parse_f64(std::string_view text);

// Checked arithmetic for values from outside: nullopt instead of overflow.
// Overloads for int64 and uint64 only; mixing the two does not compile, so a
// signed value never slips into unsigned arithmetic unnoticed.
[[nodiscard]] constexpr std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
[[nodiscard]] constexpr std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}
[[nodiscard]] constexpr std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_sub(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace vexarin::core
