// The balance refresh after a trade: the delay, where the chain balance is
// stored (the real mode's initial balance, whatever mode is configured), and
// which steps a failure skips.
#include "swap/balance_refresh.hpp"

#include <gtest/gtest.h>

#include <string>

#include "database_pool/boxed_operations.hpp"
#include "real_trade_fixture.hpp"

namespace vexarin::swap::test {
namespace {

class BalanceRefreshTest : public RealTradeTest {
protected:
    core::Status refresh() {
        const RealTradeServices s = services();
        return drive(update_balance_after_real_trade(*pool_, wallet_.public_key, s.refresh));
    }
    std::optional<std::string> stored(const std::string& key) {
        auto value = run(database_pool::get_config(*pool_, key));
        return value ? *value : std::nullopt;
    }
};

TEST_F(BalanceRefreshTest, TheChainBalanceBecomesTheRealInitialBalanceAfterTheDelay) {
    const auto start = refresh_clock_.now();
    balance_ = core::Json{{"sol_balance", 0}, {"vexarin_tokens", 0}};
    ASSERT_TRUE(refresh());
    ASSERT_EQ(balance_read_at_.size(), 1u);
    EXPECT_GE(balance_read_at_[0] - start, POST_TRADE_BALANCE_DELAY);
    EXPECT_EQ(balance_reads_[0], wallet_.public_key);
    // The configured mode is simulation; its starting balance stays.
    EXPECT_EQ(stored("initial_balance_real"), "0");
    EXPECT_EQ(stored("initial_balance_simulation"), "10.0");
    EXPECT_EQ(target_->recalculations, 1);
    EXPECT_EQ(target_->announcements, 1);
}

TEST_F(BalanceRefreshTest, AFailedStepSkipsTheRest) {
    struct Case {
        const char* name;
        core::Result<core::Json> balance;
        bool store_fails;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"read failed", core::Error{"All RPC endpoints failed. Last error: x"}, false,
         "Failed to fetch RPC balance: All RPC endpoints failed. Last error: x"},
        {"no balance", core::Json{{"vexarin_tokens", 1}}, false, "No SOL balance in RPC response"},
        {"balance as a text", core::Json{{"sol_balance", "1.5"}}, false, "No SOL balance in RPC response"},
        {"store failed", core::Json{{"sol_balance", 1.5}}, true, "Failed to store balance: Database pool not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        balance_ = c.balance;
        if (c.store_fails) pool_->stop_write_worker_for_testing();
        auto refreshed = refresh();
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error(), c.error);
        EXPECT_EQ(target_->recalculations, 0);
        EXPECT_EQ(target_->announcements, 0);
    }
}

TEST_F(BalanceRefreshTest, WithoutManagerOrTargetTheRefreshStillSucceeds) {
    target_->manager_registered = false;
    ASSERT_TRUE(refresh());
    EXPECT_EQ(target_->announcements, 1);
    set_balance_refresh_target(nullptr);
    balance_ = core::Json{{"sol_balance", 3.5}};
    ASSERT_TRUE(refresh());
    EXPECT_EQ(stored("initial_balance_real"), "3.5");
}

}  // namespace
}  // namespace vexarin::swap::test
