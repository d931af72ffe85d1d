#include "trades/clear_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "database_pool/seeded_pool.hpp"

namespace vexarin::trades::test {

using namespace database_pool::test;

namespace {

using ::testing::IsEmpty;

class ClearOperationsTest : public SeededPoolTest {};

TEST_F(ClearOperationsTest, ClearsAndThenRefreshesTheViews) {
    struct Case {
        const char* name;
        std::function<core::Task<core::Status>()> start;
        const char* follow_up;
        std::int64_t tokens_left;
    };
    const std::vector<Case> cases = {
        {"trades",
         [&]() -> core::Task<core::Status> {
             auto cleared = co_await clear_trades(*pool_);
             if (!cleared) co_return cleared.take_error();
             co_return core::Status::success();
         },
         "cleared trades", 3},
        {"all data",
         [&]() -> core::Task<core::Status> {
             auto cleared = co_await clear_all_data(*pool_);
             if (!cleared) co_return cleared.take_error();
             co_return core::Status::success();
         },
         "cleared all", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_trade(side(), std::string("again-") + c.name);
        (void)follow_ups_->take();
        auto cleared = run(c.start());
        ASSERT_TRUE(cleared) << cleared.error();
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata"), c.tokens_left);
        auto calls = follow_ups_->take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(c.follow_up)), 1);
    }
}

TEST_F(ClearOperationsTest, AFailedClearStartsNoFollowUp) {
    pool_->stop_write_worker_for_testing();
    (void)follow_ups_->take();
    auto trades = run(clear_trades(*pool_));
    ASSERT_FALSE(trades);
    EXPECT_EQ(trades.error(), "Database pool disconnected");
    auto all = run(clear_all_data(*pool_));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "Database pool disconnected");
    EXPECT_THAT(follow_ups_->take(), IsEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 5);
}

}  // namespace
}  // namespace vexarin::trades::test
