/*
 * Compares two ways of computing a percentage change over the same table of reference and value
 * pairs. One answers 0 when the reference is not above zero, the other lets floating-point
 * division give infinity or NaN.
 */
#include "core/percent_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vexarin::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What each spelling answers for one reference and value; an expected NaN
// must be NaN.
struct Case {
    const char* name;
    double reference;
    double value;
    double from_positive;
    double unguarded;
};

void expect_same(double got, double want) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_EQ(got, want);
    }
}

TEST(PercentChange, GuardsOfTheReference) {
    // From 2 to 3 is (3 - 2) / 2 * 100 = 50. Positive infinity passes the guard, and infinity
    // divided by infinity gives NaN in both columns.
    const std::vector<Case> cases = {
        {"rise", 2.0, 3.0, 50.0, 50.0},
        {"fall", 4.0, 1.0, -75.0, -75.0},
        {"no change", 0.5, 0.5, 0.0, 0.0},
        {"to nothing", 2.0, 0.0, -100.0, -100.0},
        {"zero reference", 0.0, 3.0, 0.0, kInf},
        {"zero reference, falling value", 0.0, -3.0, 0.0, -kInf},
        {"zero to zero", 0.0, 0.0, 0.0, kNaN},
        {"negative zero reference", -0.0, 3.0, 0.0, -kInf},
        {"negative reference", -2.0, -1.0, 0.0, -50.0},
        {"NaN reference", kNaN, 1.0, 0.0, kNaN},
        {"infinite reference", kInf, 1.0, kNaN, kNaN},
        {"negative infinite reference", -kInf, 1.0, 0.0, kNaN},
        {"NaN value", 2.0, kNaN, kNaN, kNaN},
        {"infinite value", 2.0, kInf, kInf, kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same(percent_change_from_positive(c.reference, c.value), c.from_positive);
        expect_same(percent_change_unguarded(c.reference, c.value), c.unguarded);
    }
}

}  // namespace
}  // namespace vexarin::core
