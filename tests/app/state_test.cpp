#include "app/state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fake_service.hpp"
#include "core/log.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::app {
namespace {

// The registry only stores and copies references; these tests never touch the
// objects, so a stand-in (app/fake_service.hpp) serves for each service.
using test::fake_service;

SharedApp make_app(std::shared_ptr<database_pool::DatabasePool> pool = nullptr) {
    auto app = std::make_shared<core::Mutex<VexarinApp>>();
    if (auto g = app->try_lock()) (*g)->db_pool = std::move(pool);
    return app;
}

// The registry is process-wide and other tests of this program fill it: the
// check runs in a fresh process of its own, whatever ran before.
TEST(StateRegistry, EverythingIsEmptyBeforeAnySetter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string filled;
            if (state::get_app_clone()) filled += " app";
            if (state::get_app_handle_clone()) filled += " app_handle";
            if (state::get_realtime_balance_clone()) filled += " realtime_balance";
            if (state::get_db_pool_clone()) filled += " db_pool";
            if (state::get_binance_ws_clone()) filled += " binance_ws";
            if (state::get_balance_service_clone()) filled += " balance_service";
            if (state::app_startup_time().has_value()) filled += " startup_time";
            if (!state::dashboard_active()) filled += " dashboard_inactive";
            std::fprintf(stderr, "filled:%s\n", filled.c_str());
            std::fflush(stderr);
            std::_Exit(filled.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "filled:\n");
}

TEST(StateRegistry, PoolFallsBackToTheAppWithoutWaiting) {
    auto pool = fake_service<database_pool::DatabasePool>();
    auto app = make_app(pool);
    state::set_app(app);
    EXPECT_EQ(state::get_db_pool_clone(), pool);

    {
        auto held = app->try_lock();  // another task holds the application object
        ASSERT_TRUE(held);
        EXPECT_FALSE(state::get_db_pool_clone());  // answers at once, empty
        EXPECT_FALSE(state::get_balance_service_clone());
        EXPECT_FALSE(state::get_binance_ws_clone());
    }
    EXPECT_EQ(state::get_db_pool_clone(), pool);
    EXPECT_FALSE(state::get_balance_service_clone()) << "the app holds no balance service";

    // The slot wins once filled, also while the app is held; a second pool replaces the first.
    auto slot_pool = fake_service<database_pool::DatabasePool>();
    state::set_db_pool_global(slot_pool);
    auto held = app->try_lock();
    EXPECT_EQ(state::get_db_pool_clone(), slot_pool);
    auto second = fake_service<database_pool::DatabasePool>();
    state::set_db_pool_global(second);
    EXPECT_EQ(state::get_db_pool_clone(), second);
}

TEST(StateRegistry, StartupTimeIsTheFirstSetApp) {
    auto first = make_app();
    state::set_app(first);
    const auto t = state::app_startup_time();
    ASSERT_TRUE(t.has_value());
    auto second = make_app();
    state::set_app(second);
    EXPECT_EQ(state::get_app_clone(), second);
    EXPECT_EQ(state::app_startup_time(), t);
}

TEST(StateRegistry, RealtimeBalanceRegistrationIsLogged) {
    core::LogCapture logs;
    auto manager = fake_service<balances::RealtimeBalanceManager>();
    state::set_realtime_balance(manager);
    EXPECT_EQ(state::get_realtime_balance_clone(), manager);
    EXPECT_TRUE(logs.contains("💰 [STATE] Realtime balance manager registered globally"));
}

TEST(StateRegistry, DashboardFlag) {
    EXPECT_TRUE(state::set_dashboard_active(false));
    EXPECT_FALSE(state::dashboard_active());
    EXPECT_FALSE(state::set_dashboard_active(true));
}

}  // namespace
}  // namespace vexarin::app
