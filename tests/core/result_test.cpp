/*
 * Checks that a result holds either a value or an error with a message and a kind, and that the
 * error can pass between results of different value types.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vexarin::core {
namespace {

Result<int> parse_positive(int v) {
    // Zero is refused along with negative numbers.
    if (v <= 0) return Result<int>::failure("not positive: " + std::to_string(v));
    return v;
}

TEST(Result, CarriesValueOrMessage) {
    auto good = parse_positive(3);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    auto bad = parse_positive(-2);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not positive: -2");
    EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, MoveOnlyValuesAndErrorPropagation) {
    // A unique_ptr cannot be copied, so this compiles only while the value is moved both into the
    // result and out of it through value() on an rvalue.
    Result<std::unique_ptr<int>> r(std::make_unique<int>(5));
    ASSERT_TRUE(r);
    auto p = std::move(r).value();
    EXPECT_EQ(*p, 5);

    Result<int> failed = Result<int>::failure("boom");
    Status as_status = failed.take_error();
    ASSERT_FALSE(as_status.ok());
    EXPECT_EQ(as_status.error(), "boom");
    EXPECT_TRUE(Status::success().ok());
}

// A kind set where the failure is known survives every hand-over between
// results; an error made from its text alone is unspecified.
TEST(Result, TheKindTravelsWithTheMessage) {
    EXPECT_EQ(Result<int>::failure("boom").error_kind(), ErrorKind::unspecified);
    EXPECT_EQ(Status(Error{"boom"}).error_kind(), ErrorKind::unspecified);

    Result<int> gone = Result<int>::failure("Trade t is already closed", ErrorKind::already_closed);
    Status as_status = gone.take_error();
    EXPECT_EQ(as_status.error_kind(), ErrorKind::already_closed);
    // The error passes from an int result through a Status to a string result, so neither message
    // nor kind may depend on the value type.
    Result<std::string> back = as_status.take_error();
    EXPECT_EQ(back.error_kind(), ErrorKind::already_closed);
    EXPECT_EQ(back.error(), "Trade t is already closed");
    EXPECT_EQ(Status::failure("full", ErrorKind::storage_fault).take_error().kind, ErrorKind::storage_fault);
}

}  // namespace
}  // namespace vexarin::core
