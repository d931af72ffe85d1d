// The engines' hooks into the realtime balance manager: the trigger each
// report sends, its log line labelled by the mode, nothing without a manager,
// failures logged and swallowed, and the available balance with its errors.
#include "balances/trade_hooks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "balances/manager_test_support.hpp"
#include "core/log.hpp"

namespace vexarin::balances {
namespace {

// The hooks reach the manager and the trading mode through callbacks that read with_manager_ and
// mode_ when called, so a test can change either one between two reports without building the
// services again.
class TradeHooksTest : public test::ManagerTest {
protected:
    void SetUp() override {
        store_->figures.trading_mode = "real";
        store_->figures.initial_balance = 4.0;
        manager_ = start();
        ASSERT_TRUE(manager_->set_app_handle(app_.handle()));
        hooks_.manager = [this] { return with_manager_ ? manager_ : nullptr; };
        hooks_.trading_mode = [this]() -> core::Task<std::string> { co_return mode_; };
    }

    std::shared_ptr<RealtimeBalanceManager> manager_;
    TradeHookServices hooks_;
    bool with_manager_ = true;
    std::string mode_ = "real";
};

TEST_F(TradeHooksTest, ReportsRecalculateWithTheirTriggerAndLogTheModesLabel) {
    core::LogCapture log;
    finish(on_trade_created(hooks_, "t-1", 0.5));
    // Only the hooks' mode changes here; the store's figures stay on "real". The label needs the
    // exact lower-case text, so "Real" is logged as SIM.
    mode_ = "Real";
    finish(on_trade_closed(hooks_, "t-1", 0.1, 0.5));
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"realtime-balance-update", "balance-trade-opened",
                                                      "realtime-balance-update", "balance-trade-closed"}));
    EXPECT_EQ(app_.named("balance-trade-closed")[0].payload["realized_pnl_sol"], 0.1);
    EXPECT_TRUE(log.contains("💰 [BALANCE-HOOK-REAL] Trade created: t-1 (0.5 SOL)"));
    // The percentage is the P&L over the amount: 0.1 / 0.5 = 20%.
    EXPECT_TRUE(log.contains("💰 [BALANCE-HOOK-SIM] Trade closed: t-1 (0.1 SOL P&L, 20%)"));
}

TEST_F(TradeHooksTest, WithoutAManagerOrWithAFailingOneTheEngineHearsNothing) {
    core::LogCapture log;
    // From here the manager's reads of the store fail, while the manager itself is still there.
    store_->failure = "Failed to get initial balance: busy";
    finish(on_trade_closed(hooks_, "t-2", -0.1, 0.0));
    EXPECT_TRUE(log.contains(
        "❌ [BALANCE-HOOK] Failed to update balance after trade closure t-2: Failed to get initial balance: busy"));
    auto failed = finish(get_available_balance(hooks_));
    ASSERT_FALSE(failed);
    // Unlike the two reports, this call hands the failure to its caller, with its own prefix
    // before the store's text.
    EXPECT_EQ(failed.error(), "Failed to get balance snapshot: Failed to get initial balance: busy");

    with_manager_ = false;
    // Counted after the failing calls, so an unchanged number shows that a report without a
    // manager never reaches the store.
    const int reads = store_->reads;
    finish(on_trade_created(hooks_, "t-3", 1.0));
    EXPECT_EQ(store_->reads, reads);
    auto none = finish(get_available_balance(hooks_));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Balance manager not available");
    // Covers the whole test: neither the failing manager nor the missing one sent an event.
    EXPECT_TRUE(app_.events().empty());
}

TEST_F(TradeHooksTest, TheAvailableBalanceIsTheSnapshots) {
    auto available = finish(get_available_balance(hooks_));
    ASSERT_TRUE(available) << available.error();
    // With no trades in play, the available balance is the initial 4 SOL from SetUp.
    EXPECT_EQ(*available, 4.0);
    EXPECT_TRUE(app_.events().empty()) << "a snapshot request sends nothing";
}

}  // namespace
}  // namespace vexarin::balances
