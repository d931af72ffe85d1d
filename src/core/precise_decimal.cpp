#include "core/precise_decimal.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/number_text.hpp"

namespace vexarin::core {
namespace {

using u128 = unsigned __int128;

constexpr u128 MAX_COEFFICIENT = (static_cast<u128>(1) << 96) - 1;

// Unsigned 256-bit scratch value, little-endian 64-bit limbs. Intermediate
// results (aligned sums, 96x96-bit products) need up to ~190 bits before
// they are rounded back into 96.
struct Wide {
    std::array<std::uint64_t, 4> limb{};

    static Wide from(u128 v) {
        Wide w;
        w.limb[0] = static_cast<std::uint64_t>(v);
        w.limb[1] = static_cast<std::uint64_t>(v >> 64);
        return w;
    }
    bool fits96() const {
        return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0;
    }
    int bit_length() const {
        for (int i = 3; i >= 0; --i) {
            const auto l = limb[static_cast<std::size_t>(i)];
            if (l != 0) return i * 64 + 64 - __builtin_clzll(l);
        }
        return 0;
    }
    u128 low128() const { return (static_cast<u128>(limb[1]) << 64) | limb[0]; }
    bool is_zero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
    bool is_odd() const { return (limb[0] & 1) != 0; }

    // Returns false when the product does not fit in 256 bits.
    bool mul_small(std::uint64_t m) {
        u128 carry = 0;
        for (auto& l : limb) {
            u128 p = static_cast<u128>(l) * m + carry;
            l = static_cast<std::uint64_t>(p);
            carry = p >> 64;
        }
        return carry == 0;
    }
    // Divides in place, returns the remainder.
    std::uint64_t div_small(std::uint64_t d) {
        u128 rem = 0;
        for (int i = 3; i >= 0; --i) {
            u128 cur = (rem << 64) | limb[static_cast<std::size_t>(i)];
            limb[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<std::uint64_t>(rem);
    }
    bool add(const Wide& o) {
        u128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            u128 s = static_cast<u128>(limb[i]) + o.limb[i] + carry;
            limb[i] = static_cast<std::uint64_t>(s);
            carry = s >> 64;
        }
        return carry == 0;
    }
    // Requires *this >= o.
    void sub(const Wide& o) {
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            u128 d = static_cast<u128>(limb[i]) - o.limb[i] - borrow;
            limb[i] = static_cast<std::uint64_t>(d);
            borrow = (d >> 64) != 0 ? 1 : 0;
        }
    }
    int cmp(const Wide& o) const {
        for (int i = 3; i >= 0; --i) {
            auto a = limb[static_cast<std::size_t>(i)];
            auto b = o.limb[static_cast<std::size_t>(i)];
            if (a != b) return a < b ? -1 : 1;
        }
        return 0;
    }
};

Wide mul_wide(u128 a, u128 b) {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    Wide r;
    const std::array<std::uint64_t, 2> as{a0, a1};
    const std::array<std::uint64_t, 2> bs{b0, b1};
    for (std::size_t i = 0; i < 2; ++i) {
        u128 carry = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            u128 p = static_cast<u128>(as[i]) * bs[j] + r.limb[i + j] + carry;
            r.limb[i + j] = static_cast<std::uint64_t>(p);
            carry = p >> 64;
        }
        r.limb[i + 2] = static_cast<std::uint64_t>(carry);
    }
    return r;
}

// Multiplies by 10^n (n <= 56 in practice); false on 256-bit overflow.
bool mul_pow10(Wide& w, int n) {
    while (n > 0) {
        const int step = n > 19 ? 19 : n;
        std::uint64_t m = 1;
        for (int i = 0; i < step; ++i) m *= 10;
        if (!w.mul_small(m)) return false;
        n -= step;
    }
    return true;
}

struct Rounded {
    u128 coefficient;
    int scale;
};

// Brings an exact intermediate (magnitude / 10^scale, plus `sticky` = "some
// non-zero digits lie below the last one") into 96 bits and scale 0..28,
// rounding half to even. Callers that pass sticky always pass at least one
// digit that must be dropped, so the sticky bits are never lost.
std::optional<Rounded> normalize(Wide mag, int scale, bool sticky) {
    bool dropped = false;
    std::uint64_t last = 0;
    while (scale > PreciseDecimal::MAX_SCALE || !mag.fits96()) {
        if (scale <= 0) return std::nullopt;
        // Drop as many digits at once as are surely needed: the excess scale,
        // and a lower bound from the bit length (10^k < 2^(3.33k)).
        int k = std::max({1, scale - PreciseDecimal::MAX_SCALE, (mag.bit_length() - 97) * 3 / 10});
        k = std::min({k, 19, scale});
        std::uint64_t below = 1;  // 10^(k-1)
        for (int i = 1; i < k; ++i) below *= 10;
        const std::uint64_t rem = mag.div_small(below * 10);
        if (dropped) sticky = sticky || last != 0;
        sticky = sticky || rem % below != 0;
        last = rem / below;
        dropped = true;
        scale -= k;
    }
    if (dropped && (last > 5 || (last == 5 && (sticky || mag.is_odd())))) {
        mag.add(Wide::from(1));
        if (!mag.fits96()) return normalize(mag, scale, false);  // carried into 2^96
    }
    while (scale < 0) {
        if (!mag.mul_small(10) || !mag.fits96()) return std::nullopt;
        ++scale;
    }
    return Rounded{mag.low128(), scale};
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

PreciseDecimal PreciseDecimal::from_i64(std::int64_t value) {
    const bool neg = value < 0;
    // Negate in unsigned arithmetic so INT64_MIN is safe.
    const u128 mag = neg ? static_cast<u128>(0) - static_cast<u128>(static_cast<__int128>(value))
                         : static_cast<u128>(value);
    return PreciseDecimal(mag, 0, neg);
}

PreciseDecimal PreciseDecimal::max() { return PreciseDecimal(MAX_COEFFICIENT, 0, false); }
PreciseDecimal PreciseDecimal::min() { return PreciseDecimal(MAX_COEFFICIENT, 0, true); }

core::Result<PreciseDecimal> PreciseDecimal::from_f64(double value) {
    if (std::isnan(value)) return core::make_error("Cannot convert NaN to decimal");
    if (std::isinf(value)) return core::make_error("Cannot convert infinity to decimal");
    // 2^96 is exact as a double; anything at or beyond it has no decimal form.
    if (std::fabs(value) >= 79228162514264337593543950336.0)
        return core::make_error(fmt::format("Value out of decimal range: {}", core::format_float(value)));
    return from_text(core::format_float(value));
}

core::Result<PreciseDecimal> PreciseDecimal::from_text(std::string_view text) {
    std::string_view body = text;
    bool neg = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string_view int_part = body, frac_part;
    if (const auto dot = body.find('.'); dot != std::string_view::npos) {
        int_part = body.substr(0, dot);
        frac_part = body.substr(dot + 1);
    }
    if ((int_part.empty() && frac_part.empty()) || !all_digits(int_part) || !all_digits(frac_part))
        return core::make_error(fmt::format("Invalid decimal text: '{}'", text));

    while (!int_part.empty() && int_part.front() == '0') int_part.remove_prefix(1);
    // Keep one digit past the last representable place so normalize rounds
    // it; everything further down only matters as "non-zero or not".
    bool sticky = false;
    if (frac_part.size() > MAX_SCALE + 1) {
        for (char c : frac_part.substr(MAX_SCALE + 1)) sticky = sticky || c != '0';
        frac_part = frac_part.substr(0, MAX_SCALE + 1);
    }
    // 29 integer digits already exceed 2^96; more than 60 digits cannot fit
    // even after dropping 29 fraction digits, and would not fit in Wide.
    if (int_part.size() > 30)
        return core::make_error(fmt::format("Value out of decimal range: {}", text));
    Wide mag;
    // 19 digits per limb operation.
    std::uint64_t chunk = 0, chunk_scale = 1;
    for (std::string_view part : {int_part, frac_part})
        for (char c : part) {
            chunk = chunk * 10 + static_cast<std::uint64_t>(c - '0');
            chunk_scale *= 10;
            if (chunk_scale == 10'000'000'000'000'000'000ULL) {
                mag.mul_small(chunk_scale);
                mag.add(Wide::from(chunk));
                chunk = 0;
                chunk_scale = 1;
            }
        }
    mag.mul_small(chunk_scale);
    mag.add(Wide::from(chunk));
    auto r = normalize(mag, static_cast<int>(frac_part.size()), sticky);
    if (!r) return core::make_error(fmt::format("Value out of decimal range: {}", text));
    return PreciseDecimal(r->coefficient, r->scale, neg);
}

double PreciseDecimal::to_f64() const {
    static constexpr std::array<double, 23> POW10{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Both operands exact, one correctly rounded division: exact result.
    if (coefficient_ <= (static_cast<u128>(1) << 53) && scale_ < POW10.size()) {
        const double v = static_cast<double>(coefficient_) / POW10[scale_];
        return negative_ ? -v : v;
    }
    return core::parse_f64(to_string()).value_or(0.0);
}

std::string PreciseDecimal::to_string() const {
    char buf[40];
    int n = 0;
    // Peel 19 digits with one 128-bit division, then work in 64 bits.
    constexpr std::uint64_t E19 = 10'000'000'000'000'000'000ULL;
    u128 c = coefficient_;
    while (c >= E19) {
        auto low = static_cast<std::uint64_t>(c % E19);
        c /= E19;
        for (int i = 0; i < 19; ++i, low /= 10) buf[n++] = static_cast<char>('0' + low % 10);
    }
    auto rest = static_cast<std::uint64_t>(c);
    do {
        buf[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n <= scale_) buf[n++] = '0';  // at least one digit before the point
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + 2);
    if (negative_) out.push_back('-');
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(buf[i]);
        if (i == scale_ && i != 0) out.push_back('.');
    }
    return out;
}

int PreciseDecimal::compare(const PreciseDecimal& other) const {
    if (negative_ != other.negative_) return negative_ ? -1 : 1;  // zero is never negative
    const int common = scale_ > other.scale_ ? scale_ : other.scale_;
    Wide a = Wide::from(coefficient_), b = Wide::from(other.coefficient_);
    mul_pow10(a, common - scale_);
    mul_pow10(b, common - other.scale_);
    const int mag = a.cmp(b);
    return negative_ ? -mag : mag;
}

std::optional<PreciseDecimal> PreciseDecimal::add_signed(const PreciseDecimal& other,
                                                         bool negate_other) const {
    const bool other_neg = negate_other ? !other.negative_ && other.coefficient_ != 0 : other.negative_;
    const int common = scale_ > other.scale_ ? scale_ : other.scale_;
    Wide a = Wide::from(coefficient_), b = Wide::from(other.coefficient_);
    mul_pow10(a, common - scale_);  // < 2^96 * 10^28: fits
    mul_pow10(b, common - other.scale_);
    bool neg = negative_;
    if (negative_ == other_neg) {
        a.add(b);
    } else if (a.cmp(b) >= 0) {
        a.sub(b);
    } else {
        b.sub(a);
        a = b;
        neg = other_neg;
    }
    auto r = normalize(a, common, false);
    if (!r) return std::nullopt;
    return PreciseDecimal(r->coefficient, r->scale, neg);
}

std::optional<PreciseDecimal> PreciseDecimal::checked_add(const PreciseDecimal& other) const {
    return add_signed(other, false);
}

std::optional<PreciseDecimal> PreciseDecimal::checked_sub(const PreciseDecimal& other) const {
    return add_signed(other, true);
}

std::optional<PreciseDecimal> PreciseDecimal::checked_mul(const PreciseDecimal& other) const {
    auto r = normalize(mul_wide(coefficient_, other.coefficient_), scale_ + other.scale_, false);
    if (!r) return std::nullopt;
    return PreciseDecimal(r->coefficient, r->scale, negative_ != other.negative_);
}

std::optional<PreciseDecimal> PreciseDecimal::checked_div(const PreciseDecimal& other) const {
    if (other.coefficient_ == 0) return std::nullopt;
    const u128 d = other.coefficient_;
    u128 q = coefficient_ / d;
    u128 rem = coefficient_ % d;
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
    // Long division, one digit at a time, until exact, or until there is at
    // least one digit more than can be kept (scale 29, or a quotient past
    // 96 bits) so normalize can round with the remainder as sticky bit.
    constexpr u128 ENOUGH = static_cast<u128>(1) << 100;
    constexpr u128 WORD = static_cast<u128>(1) << 64;
    while (rem != 0 && scale <= MAX_SCALE && q < ENOUGH) {
        // Up to 19 digits per step while rem * 10^k and q * 10^k stay in
        // 128 bits (both below 2^64); one digit at a time otherwise.
        int k = 1;
        if (d < WORD && q < WORD) k = std::min(19, MAX_SCALE + 1 - scale);
        u128 m = 1;
        for (int i = 0; i < k; ++i) m *= 10;
        rem *= m;  // rem < d < 2^96, and < 2^64 when k > 1
        q = q * m + rem / d;
        rem %= d;
        scale += k;
        // An exact quotient keeps its own scale: drop the chunk's padding zeros.
        for (int i = 0; rem == 0 && i < k - 1 && q % 10 == 0; ++i) {
            q /= 10;
            --scale;
        }
    }
    auto r = normalize(Wide::from(q), scale, rem != 0);
    if (!r) return std::nullopt;
    return PreciseDecimal(r->coefficient, r->scale, negative_ != other.negative_);
}

PreciseDecimal PreciseDecimal::saturated(bool negative) const { return negative ? min() : max(); }

PreciseDecimal PreciseDecimal::add(const PreciseDecimal& other) const {
    if (auto r = checked_add(other)) return *r;
    return saturated(negative_);  // overflow only happens with both of one sign
}

PreciseDecimal PreciseDecimal::subtract(const PreciseDecimal& other) const {
    if (auto r = checked_sub(other)) return *r;
    return saturated(negative_);
}

PreciseDecimal PreciseDecimal::multiply(const PreciseDecimal& other) const {
    if (auto r = checked_mul(other)) return *r;
    return saturated(negative_ != other.negative_);
}

core::Result<PreciseDecimal> PreciseDecimal::divide(const PreciseDecimal& other) const {
    if (other.coefficient_ == 0) return core::make_error("Division by zero");
    if (auto r = checked_div(other)) return *r;
    return saturated(negative_ != other.negative_);
}

PreciseDecimal PreciseDecimal::percentage_change(const PreciseDecimal& new_value) const {
    if (coefficient_ == 0) return PreciseDecimal();
    const PreciseDecimal ratio = new_value.subtract(*this).divide(*this).value();  // divisor non-zero
    return ratio.multiply(PreciseDecimal(100, 0, false));
}

double calculate_pnl(double exit_price, double entry_price, double amount) {
    const auto exit = PreciseDecimal::from_f64(exit_price).value_or(PreciseDecimal());
    const auto entry = PreciseDecimal::from_f64(entry_price).value_or(PreciseDecimal());
    const auto spent = PreciseDecimal::from_f64(amount).value_or(PreciseDecimal());
    if (entry.is_zero()) return 0.0;
    const PreciseDecimal tokens = spent.divide(entry).value();  // entry is non-zero
    return exit.multiply(tokens).subtract(spent).to_f64();
}

double calculate_percentage_change(double old_value, double new_value) {
    const auto from = PreciseDecimal::from_f64(old_value).value_or(PreciseDecimal());
    const auto to = PreciseDecimal::from_f64(new_value).value_or(PreciseDecimal());
    return from.percentage_change(to).to_f64();
}

}  // namespace vexarin::core
