// The trade notice's services on the running system's wiring: the SOL/USD
// stream of the registered application object and the balance (total SOL) of
// the registered realtime balance manager, and what they answer while either is
// missing or the object stays busy.
#include "app/trade_notice_wiring.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/chain_wiring.hpp"
#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "core/async_test_util.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/seeded_pool.hpp"
#include "support/registry_runtime.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000'000;

class TradeNoticeWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        state::set_app(nullptr);
        state::set_realtime_balance(nullptr);
        services_ = production_trade_notice_services(testing::registry_runtime(clock_, io_.get_executor()));
    }
    void TearDown() override {
        state::set_realtime_balance(nullptr);
        state::set_app(nullptr);
        PoolTest::TearDown();
    }

    SharedApp register_app() {
        auto app = std::make_shared<core::Mutex<VexarinApp>>();
        if (auto g = app->try_lock()) (*g)->binance_ws = stream_;
        state::set_app(app);
        return app;
    }

    std::shared_ptr<balances::RealtimeBalanceManager> register_manager() {
        balances::RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        auto manager = balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, [] { return kNow; }), options);
        state::set_realtime_balance(manager);
        return manager;
    }

    trading::TradeNoticeServices services_;
    std::shared_ptr<wallet::BinanceWebSocket> stream_ = std::make_shared<wallet::BinanceWebSocket>();
};

// The message's balance is the one the balance card and get_balance show:
// the initial balance plus the total P&L, the open trade's amount included,
// not the part left free of it.
TEST_F(TradeNoticeWiringTest, TheServicesReachTheRegisteredStreamAndBalance) {
    ASSERT_TRUE(run(database_pool::store_initial_balance(*pool_, 3.5)));
    database_pool::test::put_trade(side(), "open-1", {{"amount_sol", 1.25}, {"buy_price", 0.001},
                                                       {"current_price", 0.0012}, {"original_token_amount", 1250.0},
                                                       {"remaining_token_amount", 1250.0}, {"total_fees_sol", 0.01}});
    database_pool::test::forget_cached_answers(*pool_);
    register_app();
    auto manager = register_manager();

    EXPECT_EQ(run(services_.sol_price_stream()), stream_);
    auto snapshot = run(manager->get_snapshot());
    ASSERT_TRUE(snapshot) << snapshot.error();
    auto balance = run(services_.balance_sol());
    ASSERT_TRUE(balance) << balance.error();
    // 3.5 + 1250 × 0.0012 − 1.25 − 0.01
    EXPECT_NEAR(*balance, 3.74, 1e-9);
    EXPECT_EQ(*balance, snapshot->total_sol);
    EXPECT_NE(*balance, snapshot->available_sol);
}

TEST_F(TradeNoticeWiringTest, WithNothingRegisteredThereIsNoStreamAndNoBalance) {
    EXPECT_EQ(run(services_.sol_price_stream()), nullptr);
    auto balance = run(services_.balance_sol());
    ASSERT_TRUE(balance) << balance.error();
    EXPECT_EQ(*balance, 0.0);
}

TEST_F(TradeNoticeWiringTest, ABusyApplicationObjectGivesNoStreamAfterItsWait) {
    auto app = register_app();
    auto held = app->try_lock();
    ASSERT_TRUE(held);

    auto outcome = core::test::spawn(io_, services_.sol_price_stream());
    clock_.run_for(io_, PRICE_FEED_ACCESS_WAIT - 1ms);
    EXPECT_FALSE(outcome->finished());
    clock_.run_for(io_, 1ms);
    ASSERT_TRUE(outcome->finished());
    EXPECT_EQ(*outcome->value, nullptr);
}

}  // namespace
}  // namespace vexarin::app
