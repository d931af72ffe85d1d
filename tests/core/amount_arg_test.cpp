#include "core/amount_arg.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vexarin::core {
namespace {

// A balance is 0 to 2^64 − 1 lamports: the last double below 2^64 lamports
// passes, the first at or above it does not, nor does anything that is no
// amount at all.
TEST(RefusedBalance, TakesWhatALamportCountHoldsAndNamesTheRuleOtherwise) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double sol;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {0.0, nullptr},
        {1.5, nullptr},
        {18446744073.709549, nullptr},
        {18446744073.709553, "Invalid balance: 18446744073.709553 SOL (it must be a number of SOL from 0 to "
                             "18446744073.709551615)"},
        {-5.0, "Invalid balance: -5 SOL (it must be a number of SOL from 0 to 18446744073.709551615)"},
        {-0.0, nullptr},
        {std::numeric_limits<double>::quiet_NaN(),
         "Invalid balance: NaN SOL (it must be a number of SOL from 0 to 18446744073.709551615)"},
        {kInf, "Invalid balance: inf SOL (it must be a number of SOL from 0 to 18446744073.709551615)"},
        {-kInf, "Invalid balance: -inf SOL (it must be a number of SOL from 0 to 18446744073.709551615)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sol);
        const auto refused = refused_balance("balance", c.sol);
        EXPECT_EQ(holdable_balance_sol(c.sol), c.refusal == nullptr);
        if (c.refusal) {
            ASSERT_TRUE(refused.has_value());
            EXPECT_EQ(refused->message, c.refusal);
        } else {
            EXPECT_FALSE(refused.has_value()) << refused->message;
        }
    }
}

}  // namespace
}  // namespace vexarin::core
