/*
 * Runs the pool's configuration requests against a seeded database and checks what comes back. A
 * test calls a free function or hands a job to request(), and run() drives it to a result whose
 * outer layer tells failure and whose inner optional tells absence. Tests that need known rows
 * first empty the table through side(), then write through the pool and read back. Stopping the
 * write worker has to come after any save that should succeed.
 */
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "strategy/strategy_config_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class ConfigOperationsTest : public SeededPoolTest {};

TEST_F(ConfigOperationsTest, CustomConfigsAreParsedOrRefused) {
    // This test relies on the fixture's "macd" and "broken" rows, since it writes none itself.
    auto macd = run(get_custom_config(*pool_, "macd"));
    ASSERT_TRUE(macd) << macd.error();
    ASSERT_TRUE(*macd);
    EXPECT_EQ(**macd, (core::Json{{"fast", 12}, {"slow", 26}}));

    // A name without a row is a success holding an empty optional, so absence stays distinct from
    // failure.
    auto missing = run(get_custom_config(*pool_, "nothing"));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    auto broken = run(get_custom_config(*pool_, "broken"));
    ASSERT_FALSE(broken);
    // Only the prefix is compared, because the rest is the parser's own wording.
    EXPECT_THAT(broken.error(), StartsWith("JSON parse error: "));
}

TEST_F(ConfigOperationsTest, ASavedCustomConfigReplacesTheStoredOneWhole) {
    // The new object shares no key with the seeded fast/slow pair, so a merge would leave old keys
    // behind and fail the equality below.
    ASSERT_TRUE(run(save_custom_config(*pool_, "macd", core::Json{{"fast_period", 5}})));
    auto stored = run(get_custom_config(*pool_, "macd"));
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(*stored);
    EXPECT_EQ(**stored, (core::Json{{"fast_period", 5}}));

    // This helper reports its own text for a stopped worker; a bare request() gives "Database pool
    // disconnected", as the last test shows.
    pool_->stop_write_worker_for_testing();
    auto refused = run(save_custom_config(*pool_, "macd", core::Json{{"fast_period", 6}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Database pool not available");
}

TEST_F(ConfigOperationsTest, TheGlobalConfigurationRoundTrips) {
    side().exec("DELETE FROM global_trading_config");
    auto none = run(get_global_trading_config(*pool_));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    model::GlobalTradingConfig global;
    // The values all differ, so two swapped columns would show up.
    global.priority_fee_sol = 0.0007;
    global.network_fee_sol = 0.00002;
    global.slippage_percentage = 3.5;
    global.max_concurrent_trades = 9;
    global.trading_mode = "real";
    ASSERT_TRUE(run(pool_->request(SaveGlobalTradingConfig{global})));

    auto stored = run(get_global_trading_config(*pool_));
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(*stored);
    EXPECT_DOUBLE_EQ((*stored)->priority_fee_sol, 0.0007);
    EXPECT_DOUBLE_EQ((*stored)->network_fee_sol, 0.00002);
    EXPECT_DOUBLE_EQ((*stored)->slippage_percentage, 3.5);
    EXPECT_EQ((*stored)->max_concurrent_trades, 9u);
    EXPECT_EQ((*stored)->trading_mode, "real");
}

TEST_F(ConfigOperationsTest, StrategiesAreReadByNameAndInNameOrder) {
    side().exec("DELETE FROM strategy_configs");
    // Saved in reverse name order, so the sorted list at the end cannot come from insertion order.
    for (const char* name : {"rsi", "momentum"}) {
        model::StrategyParameters params;
        params.entry_threshold = name[0] == 'r' ? 30.0 : 70.0;
        ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{name, params})));
    }
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"momentum"})));

    auto active = run(pool_->request(GetActiveStrategy{}));
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(*active, std::optional<std::string>("momentum"));

    auto rsi = run(pool_->request(strategy::jobs::GetStrategyConfig{"rsi"}));
    ASSERT_TRUE(rsi) << rsi.error();
    ASSERT_TRUE(*rsi);
    EXPECT_DOUBLE_EQ((*rsi)->entry_threshold, 30.0);
    auto unknown = run(pool_->request(strategy::jobs::GetStrategyConfig{"nope"}));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);

    auto all = run(pool_->request(GetAllStrategyConfigs{}));
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> names;
    for (const auto& [name, params] : *all) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("momentum", "rsi"));
}

TEST_F(ConfigOperationsTest, AStoppedWriteWorkerRefusesTheSave) {
    pool_->stop_write_worker_for_testing();
    auto saved = run(pool_->request(SaveGlobalTradingConfig{model::GlobalTradingConfig{}}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Database pool disconnected");
    // Reads are served by the other worker and go on.
    EXPECT_TRUE(run(pool_->request(GetActiveStrategy{})));
}

}  // namespace
}  // namespace vexarin::database_pool::test
