// The balance commands on the running system's wiring: the ledger, the pool
// and the manager found through the registry, as start-up leaves them, and
// what the commands answer while the application object is busy or missing.
#include "app/balance_commands_wiring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "database_pool/pool_fixture.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"

namespace vexarin::app {
namespace {

using core::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;

class BalanceCommandsWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        balances::BalanceServiceDeps deps;
        deps.pool = pool_;
        deps.executor = io_.get_executor();
        deps.clock = &clock_;
        deps.now_millis = [] { return kNow; };
        auto ledger = run(balances::BalanceService::create(deps));
        ASSERT_TRUE(ledger) << ledger.error();
        ASSERT_TRUE(run((*ledger)->get_balance(std::string(balances::LEDGER_WALLET_ID))));
        app_ = std::make_shared<core::Mutex<VexarinApp>>();
        if (auto g = app_->try_lock()) {
            (*g)->db_pool = pool_;
            (*g)->balance_service = *ledger;
        }
        state::set_app(app_);
        balances::RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        state::set_realtime_balance(balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, [] { return kNow; }), options));
        register_balance_commands(router_, testing::registry_runtime(clock_, io_.get_executor()));
    }
    void TearDown() override {
        state::set_realtime_balance(nullptr);
        state::set_app(nullptr);
        app_.reset();
        PoolTest::TearDown();
    }

    Json call(const std::string& command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, clock_, std::move(request)));
    }

    SharedApp app_;
    shell::CommandRouter router_{io_.get_executor()};
};

TEST_F(BalanceCommandsWiringTest, CommandsReachTheRegisteredServices) {
    EXPECT_EQ(call("get_wallet_balance")["wallet_id"], "default");
    EXPECT_EQ(call("get_realtime_balance_stats")["total_fees_lamports"], "0");
    EXPECT_EQ(call("get_realtime_balance")["update_reason"], "Manual update");
    EXPECT_EQ(call("get_live_pnl_stats")["total_pnl"], 0.0);
    EXPECT_EQ(call("get_balance_for_mode", {{"mode", "simulation"}}).is_number(), true);
    EXPECT_EQ(call("get_complete_state")["mode"], "simulation");
    EXPECT_EQ(call("diagnostic_balance_status")["balance_service_available"], true);
}

TEST_F(BalanceCommandsWiringTest, ABusyApplicationObjectIsWaitedForBoundedlyOrNotAtAll) {
    auto held = app_->try_lock();
    ASSERT_TRUE(held);
    const auto start = clock_.now();
    EXPECT_EQ(call("get_wallet_balance"), "error: Balance service not available");
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(700)) << "three bounded tries and two pauses";
    const auto second = clock_.now();
    EXPECT_EQ(call("get_realtime_balance_stats"), "error: Balance service not available");
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 1}}), "error: Balance service not available");
    EXPECT_EQ(clock_.now(), second) << "no wait at all";
    EXPECT_EQ(call("get_live_pnl_stats"), "error: Database not available");
    EXPECT_EQ(call("get_initial_balance"), "error: App not initialized");
}

}  // namespace
}  // namespace vexarin::app
