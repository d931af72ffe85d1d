/*
 * Pins down the text forms of doubles and 64-bit integers and the arithmetic that reports overflow
 * instead of wrapping. Fixed tables cover the edges: signed zeros, ties, subnormals, the ends of
 * each range and malformed input. Seeded random values then check the formatters against
 * parse_f64, std::to_chars and printf. Formatting and parsing are tied together by the round trip,
 * so a change to the digits format_float writes or to the rounding in parse_f64 can fail the same
 * test.
 */
#include "core/number_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vexarin::core {
namespace {

using Limits = std::numeric_limits<double>;
// NaN compares unequal to itself, so expected NaN results are checked by their text or with
// std::isnan, not with ==.
constexpr double kNaN = Limits::quiet_NaN();
constexpr double kInf = Limits::infinity();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Spells out long runs of padding in expected texts. The largest double, for example, is 17 digits
// followed by zeros(292), 309 digits in all.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

// Compares representations, because == would accept 0.0 for -0.0 and so hide a lost sign.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Finite doubles spread over every exponent: random bit patterns.
std::vector<double> random_finite_doubles(std::size_t count) {
    // The fixed seed gives the same sequence on each run, so a failing value can be reproduced.
    std::mt19937_64 rng(0x5eed'f00d'2024ULL);
    std::vector<double> out;
    while (out.size() < count) {
        // Random bits make the exponent field uniform, which reaches tiny and huge magnitudes that
        // a uniform range of values would hardly touch. An exponent field of all ones means
        // infinity or NaN, and those draws are thrown away, so the loop runs until enough finite
        // values are found.
        const double x = std::bit_cast<double>(rng());
        if (std::isfinite(x)) out.push_back(x);
    }
    return out;
}

// ---------------------------------------------------------------- format_float

struct ShortestCase {
    double value;
    std::string text;
};

TEST(FormatFloat, ShortestRoundTripTextWithoutExponent) {
    // The expected text has the fewest digits that still identify the double, placed positionally.
    // For 2^64 = 18446744073709551616 the 17 digits 18446744073709552 are enough, and three zeros
    // fill the remaining integer places. A NaN loses its sign, while zero and infinity keep
    // theirs.
    const std::vector<ShortestCase> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {1.5e-5, "0.000015"},
        {-2.5e-3, "-0.0025"},
        {100.0, "100"},
        {1234.5, "1234.5"},
        {123.456, "123.456"},
        {-123.456, "-123.456"},
        {1e15, "1000000000000000"},
        {1e21, "1000000000000000000000"},
        {1e22, "10000000000000000000000"},
        {-1e21, "-1000000000000000000000"},
        // Integers up to 2^53 are exact; beyond, only the shortest digits are
        // written and the rest is padded with zeros.
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {18446744073709551616.0, "18446744073709552000"},
        {1.7976931348623157e308, "17976931348623157" + zeros(292)},
        {-1.7976931348623157e308, "-17976931348623157" + zeros(292)},
        {2.2250738585072014e-308, "0." + zeros(307) + "22250738585072014"},
        {5e-324, "0." + zeros(323) + "5"},
        {-5e-324, "-0." + zeros(323) + "5"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text) << "value " << c.value;
    }
}

TEST(FormatFloat, EveryFiniteDoubleReadsBackBitForBit) {
    for (double x : random_finite_doubles(5000)) {
        const std::string text = format_float(x);
        // An exponent would still parse, so the round trip alone would not notice one. This check
        // is what holds the text to positional notation.
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const auto back = parse_f64(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_TRUE(same_bits(*back, x)) << text << " read back as " << *back;
    }
}

// Below 2^53 the shortest positional text is also what std::to_chars writes in
// fixed form; beyond that to_chars writes the exact integer, which we do not.
TEST(FormatFloat, MatchesShortestFixedFormBelowTwoToThe53) {
    // Ample for the longest text here: a negative subnormal needs a sign, "0.", up to 323 zeros
    // and at most 17 digits, under 350 characters.
    std::array<char, 1200> buf{};
    int compared = 0;
    for (double x : random_finite_doubles(5000)) {
        // 9007199254740992 is 2^53. From there on the two forms may differ, as with 2^64, where
        // one ends in 1616 and the other in 2000.
        if (std::fabs(x) >= 9007199254740992.0) continue;
        const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
        ASSERT_EQ(r.ec, std::errc{});
        ASSERT_EQ(format_float(x), std::string(buf.data(), r.ptr));
        ++compared;
    }
    // Guards against a loop that skips nearly everything and passes without testing. Roughly half
    // of the random exponents lie below 2^53, so about 2600 of the 5000 values should be compared.
    EXPECT_GT(compared, 1000);
}

// ---------------------------------------------------------------- format_fixed

struct FixedCase {
    double value;
    int decimals;
    std::string text;
};

TEST(FormatFixed, RoundsTheExactBinaryValue) {
    // Rounding works on the value the double really holds, not on its shortest decimal text. 0.125
    // is exact, so it is a true tie between 0.12 and 0.13 and goes to the even digit. 2.675 is
    // stored slightly below its spelling and so becomes 2.67, not 2.68.
    const std::vector<FixedCase> cases = {
        {0.0, 0, "0"},
        {0.0, 2, "0.00"},
        {-0.0, 2, "-0.00"},
        {-0.001, 2, "-0.00"},  // rounds to zero, keeps the sign
        {1.0, 3, "1.000"},
        {123.456, 1, "123.5"},
        {-123.456, 4, "-123.4560"},
        // Exact ties go to even; values that only look like ties follow their
        // binary value.
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {2.675, 2, "2.67"},  // 2.67499999…
        {1.005, 2, "1.00"},  // 1.00499999…
        {0.1, 20, "0.10000000000000000555"},
        {9007199254740993.0, 1, "9007199254740992.0"},
        {18446744073709551616.0, 0, "18446744073709551616"},
        {1e21, 2, "1000000000000000000000.00"},
        {5e-324, 3, "0.000"},
        {-5e-324, 3, "-0.000"},
        {1.0, -3, "1"},  // negative decimals count as none
        {kNaN, 0, "NaN"},
        {kNaN, 2, "NaN"},
        {kInf, 3, "inf"},
        {-kInf, 3, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
    }
}

TEST(FormatFixed, ExtremeMagnitudesAreWrittenInFull) {
    const std::string max = format_fixed(Limits::max(), 0);
    // The value is about 1.8 * 10^308, which takes 309 integer digits.
    EXPECT_EQ(max.size(), 309u);
    // The digits after the first 17 are 081, not the zeros that format_float pads with: the fixed
    // form writes the exact integer.
    EXPECT_EQ(max.substr(0, 20), "17976931348623157081");

    // The smallest subnormal, 2^-1074, has exactly 1074 fractional digits;
    // more decimals than that could only add zeros and are clamped.
    const std::string tiny = format_fixed(5e-324, 1074);
    // Two characters for "0." and one for each of the 1074 decimals.
    ASSERT_EQ(tiny.size(), 2u + 1074u);
    EXPECT_EQ(tiny.substr(0, 2 + 323), "0." + zeros(323));
    // The first nonzero digit stands at decimal place 324, after the 323 zeros checked above. More
    // digits follow than the single 5 of the shortest form, since the exact binary value is
    // written out.
    EXPECT_EQ(tiny.substr(2 + 323, 16), "4940656458412465");
    // The tail shows that the digits stay exact down to the last place.
    EXPECT_EQ(tiny.substr(tiny.size() - 12), "533447265625");
    EXPECT_EQ(format_fixed(5e-324, 5000), tiny);
}

// glibc printf rounds the exact binary value with ties to even; the tests run
// in the C locale, so its output is a trustworthy reference.
TEST(FormatFixed, AgreesWithPrintfOnRandomValues) {
    // Values stay below 10^22 with at most 20 decimals, so sign, integer part, point and decimals
    // come to well under 50 characters and snprintf cannot truncate.
    std::vector<char> buf(2000);
    std::mt19937_64 rng(4242);
    std::uniform_int_distribution<int> decimals_dist(0, 20);
    // Drawing the power of ten, not the value, spreads the tests evenly over magnitudes. Near
    // 10^-12 few decimals round to zero with the sign kept, and towards 10^22 the integer part is
    // beyond 2^53 and has to be written exactly.
    std::uniform_real_distribution<double> magnitude(-12.0, 22.0);
    for (int i = 0; i < 3000; ++i) {
        const double sign = (rng() & 1) ? -1.0 : 1.0;
        const double x = sign * std::pow(10.0, magnitude(rng));
        const int decimals = decimals_dist(rng);
        std::snprintf(buf.data(), buf.size(), "%.*f", decimals, x);
        ASSERT_EQ(format_fixed(x, decimals), std::string(buf.data())) << x << " with " << decimals;
    }
}

// ---------------------------------------------------------------- parse_i64 / parse_u64

TEST(ParseI64, AcceptsSignedDigitsInRange) {
    // The magnitude of the lowest value is 2^63, one more than the highest positive value, so
    // parsing the digits as a positive int64 and negating afterwards would refuse it. Leading
    // zeros do not count towards the range, so a limit on text length would be wrong too.
    const std::vector<std::pair<std::string, std::int64_t>> accepted = {
        {"0", 0},
        {"+0", 0},
        {"-0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", kI64Max},
        {"+9223372036854775807", kI64Max},
        {"-9223372036854775808", kI64Min},
        {"-0009223372036854775808", kI64Min},
    };
    for (const auto& [text, value] : accepted) {
        const auto got = parse_i64(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, value) << text;
    }
}

TEST(ParseI64, RefusesAnythingElse) {
    // The whole text has to be the number: no surrounding space, separators, base prefix or second
    // sign. The last entry is built with an explicit length to keep its NUL, which a conversion
    // from a plain literal would drop, leaving a valid "1".
    const std::vector<std::string> refused = {
        "",
        "+",
        "-",
        "9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999999",
        " 1",
        "1 ",
        "1\n",
        "1.0",
        "1e3",
        "+-1",
        "-+1",
        "--1",
        "++1",
        "0x10",
        "1_000",
        "1,000",
        "12a",
        "\xd9\xa1",  // ARABIC-INDIC DIGIT ONE
        std::string("1\0", 2),
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_i64(text).has_value()) << '"' << text << '"';
}

TEST(ParseU64, AcceptsUnsignedDigitsInRange) {
    const std::vector<std::pair<std::string, std::uint64_t>> accepted = {
        {"0", 0},
        {"+0", 0},
        {"007", 7},
        {"9223372036854775808", 9223372036854775808ULL},
        {"18446744073709551615", kU64Max},
        {"+18446744073709551615", kU64Max},
    };
    for (const auto& [text, value] : accepted) {
        const auto got = parse_u64(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, value) << text;
    }
    // A minus sign is refused even in "-0", whose value would fit, while a single plus is
    // accepted. 18446744073709551616 is 2^64, one past the range.
    const std::vector<std::string> refused = {
        "", "+", "-0", "-1", "18446744073709551616", "++1", " 1", "1 ", "1.0", "1e3", "0x1", "+-1",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_u64(text).has_value()) << '"' << text << '"';
}

// ---------------------------------------------------------------- parse_f64

TEST(ParseF64, AcceptsDecimalNotation) {
    // Parsing rounds to the nearest double, ties to even: 9007199254740993 is 2^53 + 1, halfway
    // between 2^53 and 2^53 + 2, and gives 2^53. A zero mantissa stays zero whatever its exponent,
    // so a huge exponent alone is no reason to refuse. Infinity is accepted only when it is
    // spelled out.
    const std::vector<std::pair<std::string, double>> accepted = {
        {"0", 0.0},
        {"+0", 0.0},
        {"1", 1.0},
        {"1.5", 1.5},
        {"-1.5", -1.5},
        {"+1.5", 1.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.5", -0.5},
        {"+5.", 5.0},
        {"007.50", 7.5},
        {"1e3", 1000.0},
        {"1E3", 1000.0},
        {"1e+3", 1000.0},
        {"1e-3", 0.001},
        {"1.e2", 100.0},
        {".5e1", 5.0},
        {"0.1", 0.1},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        {"9007199254740993", 9007199254740992.0},  // a tie, to even
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"1.7976931348623157e308", Limits::max()},
        {"4.9406564584124654e-324", Limits::denorm_min()},
        {"2.4703282292062328e-324", Limits::denorm_min()},  // just above half: rounds up
        {"0e999999999999999999999", 0.0},
        {"inf", kInf},
        {"INF", kInf},
        {"+Infinity", kInf},
        {"-inf", -kInf},
        {"-InFiNiTy", -kInf},
    };
    for (const auto& [text, value] : accepted) {
        const auto got = parse_f64(text);
        ASSERT_TRUE(got.has_value()) << text;
        // The bitwise check also catches an error in the last place or a wrong zero sign.
        EXPECT_TRUE(same_bits(*got, value)) << text << " gave " << *got;
    }

    // -0.0 == 0.0 holds, so the sign bit is looked at directly.
    const auto negative_zero = parse_f64("-0");
    ASSERT_TRUE(negative_zero.has_value());
    EXPECT_TRUE(std::signbit(*negative_zero));
    EXPECT_TRUE(std::signbit(*parse_f64("-0.0e5")));

    // Only NaN-ness is asked for. The sign and payload of the result are left open, even for
    // "-nan".
    for (const char* text : {"nan", "NaN", "NAN", "-nan", "+nan"}) {
        const auto got = parse_f64(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_TRUE(std::isnan(*got)) << text;
    }
}

TEST(ParseF64, RefusesOtherTextAndOutOfRangeMagnitudes) {
    // Includes forms that strtod would take, such as leading space, hexadecimal and "nan(123)".
    // The range entries sit just past the rounding limits: 2.4703282292062327e-324 is slightly
    // under half the smallest subnormal and would round to zero, whereas the accepted text ending
    // in 28 is slightly over and rounds up.
    const std::vector<std::string> refused = {
        "",
        "+",
        "-",
        ".",
        "+.",
        "e5",
        ".e5",
        "1e",
        "1e+",
        "1e-",
        "1e5.0",
        "1ee5",
        "1.5.2",
        " 1",
        "1 ",
        "+ 1",
        "++1",
        "+-1",
        "--inf",
        "0x10",
        "0x1p3",
        "1,5",
        "1_0",
        "nan(123)",
        "in",
        "infin",
        "infinityy",
        "nana",
        "١",
        std::string("1\0", 2),
        // Beyond the double range: would become infinity or zero.
        "1.7976931348623159e308",
        "1e400",
        "-1e400",
        "1e-400",
        "2.4703282292062327e-324",
        "1e99999999999999999999",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_f64(text).has_value()) << '"' << text << '"';
}

// ---------------------------------------------------------------- checked arithmetic

TEST(CheckedArithmetic, SignedOverflowIsNullopt) {
    // Being a static_assert, this also requires checked_add to be usable in constant expressions.
    static_assert(checked_add(std::int64_t{2}, std::int64_t{3}) == 5);

    EXPECT_EQ(checked_add(kI64Max, std::int64_t{0}), kI64Max);
    EXPECT_EQ(checked_add(kI64Max, std::int64_t{1}), std::nullopt);
    EXPECT_EQ(checked_add(kI64Min, std::int64_t{-1}), std::nullopt);
    // Operands of opposite sign cannot overflow a sum: -2^63 + (2^63 - 1) is -1.
    EXPECT_EQ(checked_add(kI64Min, kI64Max), -1);

    EXPECT_EQ(checked_sub(kI64Min, std::int64_t{1}), std::nullopt);
    // The result would be 2^63, one above the maximum. Starting from -1, as in the next check,
    // gives 2^63 - 1, which just fits.
    EXPECT_EQ(checked_sub(std::int64_t{0}, kI64Min), std::nullopt);
    EXPECT_EQ(checked_sub(std::int64_t{-1}, kI64Min), kI64Max);

    // The product would be 2^63. An overflow check that divides kI64Min by -1 would itself
    // overflow, so this pair needs care in any rewrite.
    EXPECT_EQ(checked_mul(kI64Min, std::int64_t{-1}), std::nullopt);
    EXPECT_EQ(checked_mul(kI64Max, std::int64_t{1}), kI64Max);
    // The product is 2^63, one too many. The next two lines bracket the limit: 2^62 fits, and so
    // does -2^63, because the negative range reaches one further.
    EXPECT_EQ(checked_mul(std::int64_t{1} << 32, std::int64_t{1} << 31), std::nullopt);
    EXPECT_EQ(checked_mul(std::int64_t{1} << 32, std::int64_t{1} << 30), std::int64_t{1} << 62);
    EXPECT_EQ(checked_mul(-(std::int64_t{1} << 32), std::int64_t{1} << 31), kI64Min);
    // 3037000500 is the smallest integer whose square, 9223372037000250000, passes the signed
    // maximum.
    EXPECT_EQ(checked_mul(std::int64_t{3037000500}, std::int64_t{3037000500}), std::nullopt);
}

TEST(CheckedArithmetic, UnsignedOverflowIsNullopt) {
    EXPECT_EQ(checked_add(kU64Max, std::uint64_t{1}), std::nullopt);
    EXPECT_EQ(checked_add(kU64Max - 1, std::uint64_t{1}), kU64Max);
    // Plain unsigned subtraction would wrap to the maximum without any sign of it, so the empty
    // result is the only way a caller learns of the borrow.
    EXPECT_EQ(checked_sub(std::uint64_t{0}, std::uint64_t{1}), std::nullopt);
    EXPECT_EQ(checked_sub(std::uint64_t{5}, std::uint64_t{5}), 0u);
    EXPECT_EQ(checked_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), std::nullopt);
    // 2^32 * (2^32 - 1) is 2^64 - 2^32, written here relative to the maximum because 2^64 itself
    // does not fit the type.
    EXPECT_EQ(checked_mul(std::uint64_t{1} << 32, (std::uint64_t{1} << 32) - 1), kU64Max - ((std::uint64_t{1} << 32) - 1));
}

}  // namespace
}  // namespace vexarin::core
