// The bulk readers' fixed-point texts must be exactly what the shared
// formatter writes, ties and signs included.
#include "database/fixed_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "core/number_text.hpp"

namespace vexarin::database {
namespace {

// Holds fixed_text to core::format_fixed as the reference, comparing whole texts so that signs,
// infinities and NaN count too. The first test crosses a table of awkward doubles with a list of
// decimal counts, then pins a few literal results. The second compares the two formatters on
// seeded random values, two thirds of them placed on or beside a rounding tie.
TEST(FixedText, MatchesTheSharedFormatterOnEdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {0.0,    -0.0,   0.125, 0.375, 2.675, 1.005, 0.5,   1.5,    2.5,   -2.5,   -0.001,
                            -0.004, 0.0049999999999999999, 0.005, 0.015, 1e-320, 5e-324, 2.8e-8, 2.81e-8,
                            35000.125, 1e15,  4.5e13, 4503599627370495.5, 9007199254740993.0, 1e21, 1e300,
                            -1e300, inf, -inf, std::nan(""), 123456789.987654321, 0.1, 0.2, 0.3, 0.7};
    for (double value : cases) {
        for (int decimals : {0, 1, 2, 4, 8, 9, 15, 16, 30, -1}) {
            EXPECT_EQ(fixed_text(value, decimals), core::format_fixed(value, decimals))
                << value << " with " << decimals << " decimals";
        }
    }
    EXPECT_EQ(fixed_text(2.8e-8, 9, "$"), "$0.000000028");
    EXPECT_EQ(fixed_text(-0.001, 2), "-0.00");
    // 0.125 has an exact binary form, so at two digits it is a true tie and goes to the even
    // digit: 0.12, not 0.13.
    EXPECT_EQ(fixed_text(0.125, 2), "0.12");
    EXPECT_EQ(fixed_text(std::nan(""), 4, "$"), "$NaN");
}

TEST(FixedText, MatchesTheSharedFormatterOnManyValues) {
    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<int> exponent(-12, 16);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> decimals(0, 12);
    std::uniform_int_distribution<std::int64_t> whole(0, 10'000'000);
    int mismatches = 0;
    // Stops after five mismatches, so a broken formatter doesn't flood the log.
    for (int i = 0; i < 200'000 && mismatches < 5; ++i) {
        const int d = decimals(random);
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        // Every third value sits on or next to a decimal tie at d digits.
        if (i % 3 == 0) value = (static_cast<double>(whole(random)) + 0.5) / std::pow(10.0, d);
        // With 12 drawn and d = 2 the tie is 0.125; the next double towards zero must round down,
        // however close it is.
        if (i % 3 == 1) value = std::nextafter((static_cast<double>(whole(random)) + 0.5) / std::pow(10.0, d), 0.0);
        if (i % 2 == 0) value = -value;
        const auto fast = fixed_text(value, d);
        const auto exact = core::format_fixed(value, d);
        if (fast != exact) {
            ++mismatches;
            ADD_FAILURE() << std::hexfloat << value << " with " << d << " decimals: " << fast << " vs " << exact;
        }
    }
}

}  // namespace
}  // namespace vexarin::database
