#include "database/fixed_text.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "core/number_text.hpp"

namespace vexarin::database {
namespace {

constexpr int kMaxFastDecimals = 15;
// Below 2^52 doubles lie at most 1/2 apart: the whole part converts to an
// integer exactly and the fraction is exact too.
constexpr double kMaxFastScaled = 4503599627370496.0;

constexpr std::array<double, kMaxFastDecimals + 1> kPowers = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// magnitude × 10^decimals rounded to the nearest whole number, as the exact
// binary value rounds; false when the product is too close to a tie (or too
// large) to decide without the exact conversion.
bool rounded_scaled(double magnitude, int decimals, std::uint64_t& out) {
    // The power is exact; the product is off by at most half an ulp, which
    // is at most scaled × 2^-53.
    const double scaled = magnitude * kPowers[static_cast<std::size_t>(decimals)];
    if (!(scaled < kMaxFastScaled)) return false;
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    // Within the product's error of the halfway point it could lie on
    // either side; the exact conversion decides those.
    if (std::fabs(fraction - 0.5) <= scaled * 0x1p-52) return false;
    out = whole + (fraction > 0.5 ? 1 : 0);
    return true;
}

}  // namespace

std::string fixed_text(double value, int decimals, std::string_view prefix) {
    std::uint64_t scaled = 0;
    if (!std::isfinite(value) || decimals < 0 || decimals > kMaxFastDecimals ||
        !rounded_scaled(std::fabs(value), decimals, scaled)) {
        std::string text(prefix);
        text += core::format_fixed(value, decimals);
        return text;
    }
    // Written backwards from the last decimal: the digits, the point once
    // `decimals` digits stand, at least one digit before it, then the sign.
    char buffer[48];
    char* p = buffer + sizeof buffer;
    int written = 0;
    do {
        if (written == decimals && decimals > 0) *--p = '.';
        *--p = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
        ++written;
    } while (scaled != 0 || written <= decimals);
    // The sign stays even when the value rounds to zero ("-0.00").
    if (std::signbit(value)) *--p = '-';
    const auto length = static_cast<std::size_t>(buffer + sizeof buffer - p);
    std::string text;
    text.reserve(prefix.size() + length);
    text.append(prefix);
    text.append(p, length);
    return text;
}

}  // namespace vexarin::database
