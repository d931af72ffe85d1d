/*
 * Keeps a running total as one 192-bit two's complement integer and rounds only when it is read.
 * apply() splits a double into a whole number and a bit position, then adds or subtracts it across
 * the limbs with carry or borrow. NaN and values too large for the integer go to counters instead,
 * which value() consults before the limbs. Adding and removing share the same rounding, so a
 * removal cancels its earlier add exactly.
 */
#include "cache/exact_sum.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace vexarin::cache {
namespace {

// Bit 0 of the lowest limb is worth this much, so 1.0 is stored as bit 110, which is bit 46 of the
// middle limb.
constexpr int kStepExponent = -110;        // one step is 2^-110
constexpr double kInfiniteFrom = 0x1p68;   // from here on a value counts as infinite

// Each removal must match an earlier add: taking one out at zero wraps to 65,535, and value()
// would then report that kind as present.
void count(std::uint16_t& counter, bool take_out) {
    counter = static_cast<std::uint16_t>(take_out ? counter - 1 : counter + 1);
}

}  // namespace

void ExactSum::apply(double value, bool take_out) {
    if (std::isnan(value)) {
        count(nan_, take_out);
        return;
    }
    if (std::fabs(value) >= kInfiniteFrom) {
        count(value > 0 ? plus_infinite_ : minus_infinite_, take_out);
        return;
    }
    if (value == 0.0) return;
    // value = m × 2^e with m below 2^53.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    // 1075 is the exponent bias 1023 plus the 52 fraction bits. For 1.0, m is 2^52 and shift is
    // 58, together 2^110 steps.
    int shift = (biased == 0 ? 1 : biased) - 1075 - kStepExponent;
    if (shift < 0) {  // finer than a step: to the nearest step, ties to even
        const int s = -shift;
        // As m is below 2^53, the result would be 0 anyway; leaving here also keeps the shifts
        // below under 64 bits, where they are defined.
        if (s > 54) return;  // below half a step
        const std::uint64_t q = m >> s;
        const std::uint64_t rest = m & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half = std::uint64_t{1} << (s - 1);
        m = q + ((rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0);
        if (m == 0) return;
        shift = 0;
    }
    // m × 2^shift spans at most two limbs (shift stays below 126).
    const int at = shift / 64;
    const int offset = shift % 64;
    const std::uint64_t low = m << offset;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for offset 0.
    const std::uint64_t high = offset == 0 ? 0 : m >> (64 - offset);
    // Taking out a positive value subtracts and taking out a negative one adds.
    if (negative != take_out) {
        std::uint64_t borrow = 0;
        for (int i = at; i < 3; ++i) {
            const std::uint64_t piece = i == at ? low : i == at + 1 ? high : 0;
            const std::uint64_t before = limbs_[i];
            const std::uint64_t after = before - piece - borrow;
            borrow = (before < piece || (before == piece && borrow != 0)) ? 1 : 0;
            limbs_[i] = after;
            // The high piece is applied at i = at + 1, so the loop may not stop before that limb.
            // A borrow past the top limb is dropped, as two's complement requires.
            if (i > at && borrow == 0 && piece == 0) break;
        }
    } else {
        std::uint64_t carry = 0;
        for (int i = at; i < 3; ++i) {
            const std::uint64_t piece = i == at ? low : i == at + 1 ? high : 0;
            const unsigned __int128 sum = static_cast<unsigned __int128>(limbs_[i]) + piece + carry;
            limbs_[i] = static_cast<std::uint64_t>(sum);
            carry = static_cast<std::uint64_t>(sum >> 64);
            if (i > at && carry == 0 && piece == 0) break;
        }
    }
}

double ExactSum::value() const {
    if (nan_ != 0 || (plus_infinite_ != 0 && minus_infinite_ != 0)) return std::numeric_limits<double>::quiet_NaN();
    if (plus_infinite_ != 0) return std::numeric_limits<double>::infinity();
    if (minus_infinite_ != 0) return -std::numeric_limits<double>::infinity();
    std::uint64_t m[3] = {limbs_[0], limbs_[1], limbs_[2]};
    const bool negative = (m[2] >> 63) != 0;
    if (negative) {  // the magnitude: invert and add one
        // A total of minus one step is all ones; inverted it is 0, and the carry makes it 1.
        std::uint64_t carry = 1;
        for (std::uint64_t& limb : m) {
            limb = ~limb + carry;
            carry = (carry != 0 && limb == 0) ? 1 : 0;
        }
    }
    int top = 2;
    while (top >= 0 && m[top] == 0) --top;
    if (top < 0) return 0.0;
    const int highest = top * 64 + 63 - std::countl_zero(m[top]);
    auto bits_from = [&](int from) {  // the 64 bits from bit `from` on
        const int at = from / 64;
        const int offset = from % 64;
        std::uint64_t out = m[at] >> offset;
        if (offset != 0 && at + 1 < 3) out |= m[at + 1] << (64 - offset);
        return out;
    };
    double magnitude = 0.0;
    if (highest < 53) {
        magnitude = std::ldexp(static_cast<double>(m[0]), kStepExponent);  // exact
    } else {
        // Keeps the top 53 bits. highest is at least 53 here, so shift is at least 1 and shift - 1
        // is a valid bit.
        const int shift = highest - 52;
        std::uint64_t q = bits_from(shift) & ((std::uint64_t{1} << 53) - 1);
        const bool round_bit = ((bits_from(shift - 1)) & 1) != 0;
        bool sticky = false;
        const int below = shift - 1;  // bits 0 … below − 1
        for (int i = 0; i < 3 && !sticky && i * 64 < below; ++i) {
            const int in_limb = below - i * 64;
            const std::uint64_t mask = in_limb >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << in_limb) - 1;
            sticky = (m[i] & mask) != 0;
        }
        // Ties go to even: 2^53 + 1 steps round down to 2^53, and 2^53 + 3 round up to 2^53 + 4.
        // If q carries to 2^53, it still converts exactly.
        if (round_bit && (sticky || (q & 1) != 0)) ++q;
        magnitude = std::ldexp(static_cast<double>(q), shift + kStepExponent);
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace vexarin::cache
