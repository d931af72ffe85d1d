#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vexarin::core {
namespace {

Result<int> parse_positive(int v) {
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

}  // namespace
}  // namespace vexarin::core
