/*
 * Holds the decimal type to its limits: a coefficient below 2^96, at most 28 decimals, and
 * half-even rounding where digits have to go. Values come in from text, doubles or integers, pass
 * through arithmetic or comparison, and go back out as text or doubles. Many expectations are
 * strings, because equality ignores the scale and would miss a lost trailing zero. Checked
 * operations report overflow as an empty optional, while the plain ones stop at the nearest bound.
 * The closing tests cover free functions on doubles, which do their sums in decimal.
 */
#include "core/precise_decimal.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vexarin::balances {
namespace {

// Operands for the other tests. A bad literal records a failure and yields the default value,
// which is zero, so the calling test runs on. EXPECT is used because ASSERT can only return from a
// function whose return type is void.
core::PreciseDecimal dec(const std::string& text) {
    auto r = core::PreciseDecimal::from_text(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : core::PreciseDecimal();
}

// 2^96 - 1, the largest coefficient, here with no decimals.
constexpr const char* MAX_TEXT = "79228162514264337593543950335";

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(PreciseDecimalText, RoundsAndKeepsScale) {
    // The 96-bit cases work like this: 7922816251426433759354395033.55 needs a coefficient above
    // the limit, so one decimal is dropped. That leaves ...50335 with a tie, and the odd 5 rounds
    // up to ...50336, which is 2^96 and still does not fit. A second decimal goes, giving ...5034.
    // With .54 the first step rounds down to exactly the maximum and one decimal survives.
    const TextCase cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"+1.50", "1.50"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007.25", "7.25"},
        {"-0.0000000000000000000000000001", "-0.0000000000000000000000000001"},  // scale 28 kept
        {MAX_TEXT, MAX_TEXT},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        // 29th decimal: ties go to the even neighbour, anything above a tie rounds up.
        {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000035", "0.0000000000000000000000000004"},
        {"0.000000000000000000000000000250000000001", "0.0000000000000000000000000003"},
        {"0.00000000000000000000000000004999", "0.0000000000000000000000000000"},  // zero at scale 28
        {"-0.00000000000000000000000000015", "-0.0000000000000000000000000002"},
        // Coefficient past 96 bits: fewer decimals, still half-even; the
        // carry into 2^96 costs one more place.
        {"7922816251426433759354395033.54", "7922816251426433759354395033.5"},
        {"7922816251426433759354395033.55", "7922816251426433759354395034"},
        {"79228162514264337593543950335.4", MAX_TEXT},
        {"1.0000000000000000000000000000000000000000005", "1.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = core::PreciseDecimal::from_text(c.input);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->to_string(), c.expected);
        EXPECT_LE(r->scale(), core::PreciseDecimal::MAX_SCALE);
    }
}

TEST(PreciseDecimalText, RefusesMalformedAndOutOfRange) {
    // A sign or a point needs at least one digit beside it: "." fails here although ".5" and "5."
    // parse. Blanks are not skipped, and neither exponents nor hex are accepted.
    for (const char* bad : {"", "+", "-", ".", "abc", "1e5", " 1", "1 ", "1.2.3", "--1", "1,5", "0x10", "nan"}) {
        auto r = core::PreciseDecimal::from_text(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), std::string("Invalid decimal text: '") + bad + "'");
    }
    // The range is judged after rounding. ...50335.5 is a tie on an odd digit and rounds up to
    // 2^96, with no decimals left to give up, so it fails, whereas ...50335.4 rounds down to the
    // maximum and parses.
    for (const char* big : {"79228162514264337593543950336", "79228162514264337593543950335.5",
                            "-100000000000000000000000000000", "1000000000000000000000000000000000000000000000000"}) {
        auto r = core::PreciseDecimal::from_text(big);
        ASSERT_FALSE(r.ok()) << big;
        EXPECT_EQ(r.error(), std::string("Value out of decimal range: ") + big);
    }
}

TEST(PreciseDecimalFromF64, UsesShortestDigitsOfTheDouble) {
    // The double nearest 0.1 is slightly more than 0.1, yet "0.1" is expected: the conversion
    // starts from the shortest digits that read back as the same double. That also makes 1.5e-28
    // and 2.5e-28 true ties, and both go to the even 2.
    const struct {
        double input;
        const char* expected;
    } cases[] = {
        {0.1, "0.1"},
        {0.3, "0.3"},
        {1e-7, "0.0000001"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {123456789.123, "123456789.123"},
        {1e28, "10000000000000000000000000000"},
        {7.9e28, "79000000000000000000000000000"},
        {1.5e-28, "0.0000000000000000000000000002"},  // half-even at the 28th place
        {2.5e-28, "0.0000000000000000000000000002"},
        {1e-30, "0.0000000000000000000000000000"},
        {5e-324, "0.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto r = core::PreciseDecimal::from_f64(c.input);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->to_string(), c.expected);
    }
    EXPECT_EQ(*core::PreciseDecimal::from_f64(0.1), dec("0.1"));
    // Negative zero must lose its sign in the value itself, not just in the printed text.
    EXPECT_FALSE(core::PreciseDecimal::from_f64(-0.0)->is_negative());

    // The largest double below 2^96 still converts and reads back unchanged.
    const double below = std::nextafter(79228162514264337593543950336.0, 0.0);
    // Doubles just under 2^96 lie 2^43 apart, so this input is 2^96 - 2^43. Its shortest digits
    // must stay within range and still lead back to the same double.
    auto r = core::PreciseDecimal::from_f64(below);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->to_f64(), below);
}

TEST(PreciseDecimalFromF64, FailsWithoutDecimalForm) {
    // Range errors print the shortest digits padded with zeros, so 2^96 shows as
    // 79228162514264340000000000000 and not as its exact value. Both infinities share one message
    // without a sign.
    const struct {
        double input;
        const char* error;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "Cannot convert NaN to decimal"},
        {std::numeric_limits<double>::infinity(), "Cannot convert infinity to decimal"},
        {-std::numeric_limits<double>::infinity(), "Cannot convert infinity to decimal"},
        {1e30, "Value out of decimal range: 1000000000000000000000000000000"},
        {-1e30, "Value out of decimal range: -1000000000000000000000000000000"},
        {79228162514264337593543950336.0, "Value out of decimal range: 79228162514264340000000000000"},
    };
    for (const auto& c : cases) {
        auto r = core::PreciseDecimal::from_f64(c.input);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(PreciseDecimalToF64, IsTheNearestDouble) {
    EXPECT_EQ(dec("0.1").to_f64(), 0.1);
    EXPECT_EQ(dec("-1.50").to_f64(), -1.5);
    // 28 threes are not exactly 1/3, but the difference is far below the spacing of doubles there,
    // so the nearest double is the same one.
    EXPECT_EQ(dec("0.3333333333333333333333333333").to_f64(), 1.0 / 3.0);
    // The nearest double to the maximum is 2^96 itself, which from_f64 refuses. Converting the
    // maximum to a double and back therefore fails.
    EXPECT_EQ(dec(MAX_TEXT).to_f64(), 79228162514264337593543950335.0);
    EXPECT_EQ(dec("0.0000000000000000000000000001").to_f64(), 1e-28);
    EXPECT_EQ(dec("123456789.123").to_f64(), 123456789.123);
}

struct OpCase {
    const char* a;
    char op;
    const char* b;
    const char* expected;
};

TEST(PreciseDecimalArithmetic, ExactOrRoundedHalfEven) {
    // The expected scales are part of the check. Sums keep the larger scale (1 - 1.000 is 0.000),
    // products add the scales (2.5 * -0.4 is -1.00), and quotients carry no needless zeros (10 / 4
    // is 2.5). 100 / 7 stops at 27 decimals because a 28th would push the coefficient past 96
    // bits. In the last case the second operand already becomes zero when parsed, but its scale of
    // 28 still shapes the sum.
    const OpCase cases[] = {
        {"0.1", '+', "0.2", "0.3"},
        {"1", '-', "1.000", "0.000"},
        {"-5", '+', "3.25", "-1.75"},
        {"3.25", '-', "5", "-1.75"},
        {"-1.5", '-', "-1.5", "0.0"},
        {"2.5", '*', "-0.4", "-1.00"},
        {"-3", '*', "-0.5", "1.5"},
        {"0.00000000000001", '*', "0.000000000000025", "0.0000000000000000000000000002"},
        {"0.00000000000001", '*', "0.000000000000035", "0.0000000000000000000000000004"},
        {"10", '/', "4", "2.5"},
        {"-1", '/', "-8", "0.125"},
        {"1", '/', "3", "0.3333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666667"},
        {"-2", '/', "3", "-0.6666666666666666666666666667"},
        {"1", '/', "0.0000001", "10000000"},
        {"100", '/', "7", "14.285714285714285714285714286"},
        {MAX_TEXT, '/', "1", MAX_TEXT},
        {MAX_TEXT, '-', "0.5", "79228162514264337593543950334"},  // .5 tie to even
        {MAX_TEXT, '+', "0.4", MAX_TEXT},
        {"1", '+', "0.00000000000000000000000000005", "1.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
        const core::PreciseDecimal a = dec(c.a), b = dec(c.b);
        std::optional<core::PreciseDecimal> r;
        switch (c.op) {
            case '+': r = a.checked_add(b); break;
            case '-': r = a.checked_sub(b); break;
            case '*': r = a.checked_mul(b); break;
            // Any operator other than +, - and * is taken as division.
            default: r = a.checked_div(b); break;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->to_string(), c.expected);
    }
}

// Every a/b against the quotient rounded half-even at 28 places by plain
// 128-bit integer arithmetic.
TEST(PreciseDecimalArithmetic, DivisionMatchesIntegerReference) {
    using u128 = unsigned __int128;
    // 10^28. The largest numerator, 60 * 10^28, is far below 2^128, so the reference arithmetic
    // cannot overflow.
    u128 pow28 = 1;
    for (int i = 0; i < 28; ++i) pow28 *= 10;
    for (unsigned a = 1; a <= 60; ++a) {
        for (unsigned b = 1; b <= 60; ++b) {
            // The quotient stays below 7 * 10^28, under the limit of about 7.92 * 10^28.
            if (a >= 7 * b) continue;  // keep 28 places within 96 bits
            const u128 num = static_cast<u128>(a) * pow28;
            u128 q = num / b;
            const u128 twice_rem = (num % b) * 2;
            // Doubling the remainder compares it with half of b without fractions. For 2/3 the
            // remainder is 2, and 4 > 3 rounds the last digit up to 7; for 1/3 it is 1, and 2 < 3
            // leaves the 3.
            if (twice_rem > b || (twice_rem == b && (q & 1) != 0)) ++q;
            std::string digits;  // at least 29: "0" before the point when a < b
            for (u128 v = q; v != 0; v /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
            while (digits.size() < 29) digits.insert(digits.begin(), '0');
            // The point goes 28 digits from the right. For 1/3 the 28 threes were padded with one
            // zero, giving "0." and then the threes.
            const std::string expected_text = digits.substr(0, digits.size() - 28) + "." + digits.substr(digits.size() - 28);
            auto r = core::PreciseDecimal::from_i64(a).checked_div(core::PreciseDecimal::from_i64(b));
            ASSERT_TRUE(r.has_value());
            // Compared by value, since the reference text has 28 decimals and an exact quotient
            // such as 2.5 has fewer.
            EXPECT_EQ(*r, dec(expected_text))
                << a << "/" << b << " gave " << r->to_string();
        }
    }
}

TEST(PreciseDecimalArithmetic, OverflowIsReportedByCheckedAndSaturatesOtherwise) {
    const core::PreciseDecimal max = core::PreciseDecimal::max(), min = core::PreciseDecimal::min();
    EXPECT_EQ(max.to_string(), MAX_TEXT);
    EXPECT_FALSE(max.checked_add(dec("0.5")).has_value());  // rounds to 2^96
    EXPECT_FALSE(max.checked_add(dec("1")).has_value());
    EXPECT_FALSE(min.checked_sub(dec("1")).has_value());
    // The extra 10^-28 of the maximum is about 7.9, enough to pass the limit.
    EXPECT_FALSE(max.checked_mul(dec("1.0000000000000000000000000001")).has_value());
    EXPECT_FALSE(max.checked_div(dec("0.5")).has_value());

    // The sign of the true result picks the bound: max times -2 ends at min, and min times -2 at
    // max.
    EXPECT_EQ(max.add(max), max);
    EXPECT_EQ(min.subtract(max), min);
    EXPECT_EQ(max.multiply(dec("-2")), min);
    EXPECT_EQ(min.multiply(dec("-2")), max);
    // divide returns a result because a zero divisor is an error, but overflow is not: it still
    // succeeds with the bound.
    auto q = min.divide(dec("0.1"));
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, min);
}

TEST(PreciseDecimalArithmetic, DivisionByZeroFails) {
    auto r = dec("1").divide(dec("0.000"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Division by zero");
    // checked_div returns an empty optional for a zero divisor just as for overflow, so its caller
    // cannot tell the two apart.
    EXPECT_FALSE(dec("1").checked_div(core::PreciseDecimal()).has_value());
}

TEST(PreciseDecimalArithmetic, PercentageChange) {
    // A base of zero has no percentage change; the answer is zero, not an error.
    EXPECT_EQ(dec("0.00").percentage_change(dec("5")), core::PreciseDecimal());
    EXPECT_EQ(dec("1").percentage_change(dec("1.5")), dec("50"));
    EXPECT_EQ(dec("2").percentage_change(dec("0")), dec("-100"));
    // The final 0 shows that the division comes first: 1/3 is rounded to 28 threes, and times 100
    // that is 33 and 26 threes. 27 decimals fit in 96 bits, so one zero follows. Multiplying first
    // would end in 3.
    EXPECT_EQ(dec("3").percentage_change(dec("4")).to_string(), "33.333333333333333333333333330");
}

TEST(PreciseDecimalCompare, ByValueAcrossScalesAndSigns) {
    EXPECT_EQ(dec("1.5"), dec("1.50000"));
    EXPECT_EQ(dec("-0.00"), dec("0"));
    EXPECT_LT(dec("-1"), dec("0.5"));
    EXPECT_LT(dec("-2"), dec("-1.9999999999999999999999999999"));
    EXPECT_LT(dec("0.1"), dec("0.1000000000000000000000000001"));
    EXPECT_GT(dec("7922816251426433759354395033.5"), dec("7922816251426433759354395033.4"));
    // Both sides have the same coefficient and differ only in scale, so comparing coefficients
    // alone would call them equal.
    EXPECT_GT(dec(MAX_TEXT), dec("7922816251426433759354395033.5"));
    EXPECT_LT(core::PreciseDecimal::min(), core::PreciseDecimal::max());
    EXPECT_NE(dec("0.1"), dec("-0.1"));
}

TEST(DecimalCalculations, Pnl) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(core::calculate_pnl(2.0, 1.0, 0.5), 0.5);
    EXPECT_EQ(core::calculate_pnl(5.0, 0.0, 3.0), 0.0);
    // NaN counts as zero: (0 - 1) / 1 * 0.5 is -0.5. In the next line the NaN is the base, and a
    // zero base gives 0.
    EXPECT_EQ(core::calculate_pnl(nan, 1.0, 0.5), -0.5);
    EXPECT_EQ(core::calculate_pnl(2.0, nan, 0.5), 0.0);
    EXPECT_EQ(core::calculate_pnl(1e30, 1.0, 1.0), -1.0);  // no decimal form: counts as zero
    // Float arithmetic gives 2.0000000000000004 here.
    EXPECT_EQ(core::calculate_pnl(0.3, 0.1, 1.0), 2.0);
    EXPECT_EQ(core::calculate_pnl(0.000012, 0.00001, 0.1), 0.02);
}

TEST(DecimalCalculations, PercentageChange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(core::calculate_percentage_change(0.0, 5.0), 0.0);
    EXPECT_EQ(core::calculate_percentage_change(1.0, 1.5), 50.0);
    // NaN as the new value counts as zero, a full loss; as the base, below, it gives 0 like any
    // zero base.
    EXPECT_EQ(core::calculate_percentage_change(2.0, nan), -100.0);
    EXPECT_EQ(core::calculate_percentage_change(nan, 5.0), 0.0);
    EXPECT_EQ(core::calculate_percentage_change(0.1, 0.3), 200.0);  // float: 199.99999999999997
}

}  // namespace
}  // namespace vexarin::balances
