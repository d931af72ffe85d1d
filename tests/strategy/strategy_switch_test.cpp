#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/async_mutex.hpp"
#include "core/log.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "shell/router.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "strategy/strategy_fixture.hpp"
#include "strategy/strategy_switch.hpp"
#include "support/router_driver.hpp"

namespace vexarin::strategy::test {
namespace {

// The trading system as the switch reaches it: its lock, its configuration,
// its strategy manager and, optionally, a buy engine.
class FakeTradingSystem final : public TradingSystemReload {
public:
    // The guard lives in the coroutine until it returns, so a second reload waits until the first
    // has finished.
    core::Task<core::Status> reload_configuration() override {
        auto guard = co_await lock.lock();
        // The namespace is needed: inside this class the plain name would find the member function
        // and not the free one.
        auto task = strategy::reload_configuration(target);
        co_return co_await std::move(task);
    }

    // Separate from the mutex inside target.config: this one orders whole reloads, that one
    // protects the configuration itself.
    core::AsyncMutex lock;
    ReloadTarget target;
};

class StrategySwitchTest : public StrategyPoolTest {
protected:
    // FailuresAnswerTheirTexts calls this again on the same fixture object, so whatever a case may
    // have changed has to be built anew here.
    void SetUp() override {
        StrategyPoolTest::SetUp();
        system_ = std::make_shared<FakeTradingSystem>();
        system_->target.pool = pool_;
        system_->target.config = std::make_shared<core::Mutex<model::TradingConfiguration>>();
        system_->target.manager = std::make_shared<StrategyManager>(pool_);
        system_->target.clock = &clock_;
        // The slot is global and outlives the test, so TearDown has to empty it, or the next test
        // would find this system.
        trading_system_reload_slot().set(system_);

        // Only the source of the pool is replaced; the reload keeps its production path, which
        // goes through the slot set above.
        StrategySwitchServices services = production_strategy_switch_services(runtime::Runtime{});
        // Reads pool_ when the command runs, not when it is registered. The closure holds only the
        // fixture's address and must outlive the task it starts, which it does inside the services
        // handed to the router.
        services.pool = [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return pool_; };
        register_strategy_commands(router_, std::move(services));

        // A new file holds the six built-in strategies; "momentum" is dropped
        // so that one name has no parameters.
        for (const char* name : {"rsi", "score", "bollinger"}) {
            save_strategy(name, {60.0, core::Json::object()});
        }
        side().exec("DELETE FROM strategy_configs WHERE strategy_name = 'momentum'");
    }

    void TearDown() override {
        trading_system_reload_slot().reset();
        StrategyPoolTest::TearDown();
    }

    // The values are captured by copy because the job runs on the write worker. A failed ASSERT in
    // it leaves only the job.
    void save_strategy(const std::string& name, model::StrategyParameters params) {
        on_worker(database_pool::Worker::write, [name, params](database::Database& db) {
            ASSERT_TRUE(db.save_strategy_config(name, params));
        });
    }

    // Returns the reply as JSON: null after a reload, a string beginning with "error: " after a
    // failure, and an object if the choice was only saved.
    core::Json switch_to(const std::string& name) {
        shell::CommandRequest request;
        request.command = "set_active_strategy";
        request.args = {{"strategyName", name}};
        return testing::reply_json(testing::run_command(router_, io_, clock_, std::move(request)));
    }

    std::string stored_active() { return text("SELECT strategy_name FROM active_strategy"); }

    std::shared_ptr<FakeTradingSystem> system_;
    // Built from io_, which belongs to a base class and therefore exists before this member is
    // initialised.
    shell::CommandRouter router_{io_.get_executor()};
};

TEST_F(StrategySwitchTest, ASuccessfulSwitchReloadsTheRunningSystem) {
    core::LogCapture log;
    EXPECT_EQ(switch_to("rsi"), core::Json(nullptr));
    EXPECT_EQ(stored_active(), "rsi");
    EXPECT_EQ(system_->target.manager->active_strategy(), "rsi");
    // The guard is a temporary, so the configuration is unlocked again at the end of the
    // statement.
    EXPECT_EQ(system_->target.config->try_lock().value()->active_strategy, "rsi");
    EXPECT_TRUE(log.contains("✅ Strategy manager reinitialized"));

    ConsoleCapture console;
    auto t = token("RsiMint", 50.0, 20000.0);
    // The token brings its own histories, three entries in each; the test stores no trades for
    // this mint.
    t.rsi_history = std::vector<double>{20.0, 25.0, 35.0};
    t.bollinger_history = std::vector<model::BollingerEntry>(3, {0.9, 1.0, 1.1});
    t.ohlcv_history = std::vector<model::OHLCVData>(3);
    auto buy = run(system_->target.manager->should_buy(t, pool_));
    ASSERT_TRUE(buy);
    EXPECT_TRUE(buy->approved);
    EXPECT_TRUE(console.contains("[RSI-SIMPLE] ✅ Decision for RsiMint"));
}

TEST_F(StrategySwitchTest, FailuresAnswerTheirTexts) {
    struct Case {
        const char* name;
        std::string strategy;
        std::function<void()> arrange;
        std::string answer;
        bool stored;  // whether the new name is stored in spite of the failure
    };
    // The missing parameters are noticed before anything is stored. A failing reload comes after
    // the store, so the new name stays. In the second case the chosen "score" is sound, but the
    // reload registers all stored strategies, and the bad "bollinger" entry fails it.
    const Case cases[] = {
        {"no stored parameters", "momentum", [] {}, "error: Strategy 'momentum' not found",
         false},
        {"a stored Bollinger entry with a negative threshold", "score",
         [this] { save_strategy("bollinger", {-1.0, core::Json::object()}); },
         "error: Failed to reload trading system configuration: Entry threshold must be >= 0", true},
        {"the buy engine's reload fails", "score",
         [this] {
             system_->target.reload_buy_engine = []() -> core::Task<core::Status> {
                 co_return core::Status::failure("Configuration reload failed - lock timeout");
             };
         },
         "error: Failed to reload trading system configuration: Configuration reload failed - lock timeout", true},
        {"the write worker has ended", "score", [this] { pool_->stop_write_worker_for_testing(); },
         "error: Failed to set active strategy: Database pool disconnected", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the set-up made by the framework or by the previous case, so that a failing buy
        // engine, a bad entry or a stopped worker does not reach the next one. The last SetUp is
        // matched by the framework's own TearDown.
        TearDown();
        SetUp();
        // A name that no case switches to, so the stored name shows whether the command wrote
        // anything.
        side().exec("UPDATE active_strategy SET strategy_name = 'bollinger'");
        c.arrange();
        EXPECT_EQ(switch_to(c.strategy), core::Json(c.answer));
        EXPECT_EQ(stored_active(), c.stored ? c.strategy : "bollinger");
    }
}

// Right after the set-up the trading system has not started yet: the choice
// is stored, and the answer says it will be used when trading starts (the
// trading system reads the stored strategy as it starts).
TEST_F(StrategySwitchTest, BeforeTradingStartsTheChoiceIsSavedForIt) {
    trading_system_reload_slot().reset();
    side().exec("UPDATE active_strategy SET strategy_name = 'bollinger'");
    EXPECT_EQ(switch_to("score"),
              (core::Json{{"active_strategy", "score"},
                          {"message", "Strategy 'score' saved: it will be used when trading starts"}}));
    EXPECT_EQ(stored_active(), "score");
    // The check for stored parameters applies without a running system too, and the refusal leaves
    // the earlier choice in place.
    EXPECT_EQ(switch_to("momentum"), core::Json("error: Strategy 'momentum' not found"));
    EXPECT_EQ(stored_active(), "score");
}

TEST_F(StrategySwitchTest, ABusyConfigurationTimesOutAfterAHundredMilliseconds) {
    // Puts "rsi" into the store directly and then reloads, so the manager starts from a known
    // strategy before the configuration is blocked.
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"rsi"})));
    ASSERT_TRUE(run(system_->reload_configuration()));
    // Kept in a local until the test ends, so the reload started by the command cannot get the
    // configuration.
    auto held = system_->target.config->try_lock();
    ASSERT_TRUE(held);
    core::LogCapture log;
    EXPECT_EQ(switch_to("score"),
              core::Json("error: Failed to reload trading system configuration: Configuration reload failed - lock "
                         "timeout"));
    EXPECT_TRUE(log.contains("DEADLOCK PREVENTED: reload_configuration lock timeout"));
    // The store and the running system now differ: the name was written before the reload gave up,
    // and nothing takes it back.
    EXPECT_EQ(stored_active(), "score");
    // The running manager keeps its set.
    EXPECT_EQ(system_->target.manager->active_strategy(), "rsi");
}

TEST_F(StrategySwitchTest, WithoutAPoolTheAppIsNotInitialised) {
    // A router of its own, because router_ already answers this command with a working pool.
    shell::CommandRouter router(io_.get_executor());
    StrategySwitchServices services;
    services.pool = []() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return nullptr; };
    // The slot still holds a running system, so a reload would be possible; the missing pool has
    // to end the command first.
    services.reload_trading_system = [] { return reload_trading_system_configuration(); };
    register_strategy_commands(router, std::move(services));
    shell::CommandRequest request;
    request.command = "set_active_strategy";
    request.args = {{"strategyName", "rsi"}};
    EXPECT_EQ(testing::reply_json(testing::run_command(router, io_, clock_, std::move(request))),
              core::Json("error: App not initialized"));
}

}  // namespace
}  // namespace vexarin::strategy::test
