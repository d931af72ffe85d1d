// What the trading configuration dialog saves reaches the trading system that
// is already running, from its next decision on: the strategy's parameters
// (saved or reset), and the global settings its buy worker reads (the data
// mode). The running system, the configuration cache and the commands are the
// production ones, wired as the agent wires them, on a temporary database.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/settings_wiring.hpp"
#include "core/json.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "manual/trading_config_commands.hpp"
#include "model/trading_config.hpp"
#include "radar/token_update_seam.hpp"
#include "shell/router.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/score_strategy.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "strategy/strategy_fixture.hpp"
#include "support/router_driver.hpp"
#include "trading/trading_system.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::app {
namespace {

using core::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The score strategy's parameters as the dialog saves them.
Json score_params(double threshold, double mcap_min_usd) {
    return {{"entry_threshold", threshold},
            {"custom_params", {{"score_entry_threshold", threshold}, {"mcap_min_usd", mcap_min_usd}}}};
}

class SettingsApplyTest : public strategy::test::StrategyPoolTest {
protected:
    void SetUp() override {
        StrategyPoolTest::SetUp();
        if (HasFatalFailure()) return;
        rt_.pool = [this] { return pool_; };
        rt_.owned_pool = [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return pool_; };
        rt_.executor = io_.get_executor();
        rt_.clock = &clock_;
        rt_.now_millis = [] { return kNow; };
        manual::register_trading_config_commands(router_, production_settings_command_services(rt_));
    }
    void TearDown() override {
        radar::set_token_update_listener(nullptr);
        StrategyPoolTest::TearDown();
    }

    // The agent's start of trading, after which the stored settings are in
    // the running system.
    void start_trading() {
        run(trading::bring_up_trading_system(rt_, nullptr, trading::TradingPlugs{}));
        settle();
        ASSERT_TRUE(trading::installed_trading_system());
    }

    Json call(std::string command, Json args) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        Json answer = testing::reply_json(testing::run_command(router_, io_, clock_, std::move(request)));
        settle();
        return answer;
    }

    void settle() {
        io_.restart();
        while (io_.poll() > 0) io_.restart();
    }

    // The running system's active strategy, as its buy worker and sell
    // engines ask it.
    std::shared_ptr<strategy::ScoreStrategy> running_score() {
        auto guard = trading::installed_trading_system()->try_lock();
        EXPECT_TRUE(guard);
        if (!guard) return nullptr;
        return std::dynamic_pointer_cast<strategy::ScoreStrategy>((*guard)->strategy_manager()->snapshot()->active());
    }
    // The settings the running system's buy worker reads on every update.
    model::GlobalTradingConfig running_global() {
        auto guard = trading::installed_trading_system()->try_lock();
        EXPECT_TRUE(guard);
        if (!guard) return {};
        auto config = (*guard)->config()->try_lock();
        EXPECT_TRUE(config);
        return config ? (*config)->global : model::GlobalTradingConfig{};
    }

    runtime::Runtime rt_;
    shell::CommandRouter router_{io_.get_executor()};
};

TEST_F(SettingsApplyTest, ASaveReachesTheRunningTradingSystemWithoutARestart) {
    const auto cautious = model::StrategyParameters::from_json(score_params(60.0, 10000.0));
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"score", *cautious})));
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"score"})));
    start_trading();
    ASSERT_TRUE(running_score());
    EXPECT_EQ(running_score()->mcap_min_usd(), 10000.0);

    // The README's step: threshold and market-cap floor down to 1.
    ASSERT_EQ(call("update_strategy_config", {{"strategyName", "score"}, {"config", score_params(1.0, 1.0)}}),
              Json(nullptr));
    auto saved = running_score();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entry_threshold(), 1.0);
    EXPECT_EQ(saved->mcap_min_usd(), 1.0);

    // The strategy's memory of a token it holds, which its sell signal needs.
    auto held = saved->get_or_init_state("HeldMint");
    held.in_position = true;
    held.max_score = 40.0;
    saved->update_state("HeldMint", held);

    // A save of the global settings: the buy worker runs by candles from now
    // on, and the strategy, whose settings did not change, keeps its memory.
    model::GlobalTradingConfig global = running_global();
    ASSERT_EQ(global.timeframe_mode, model::TimeframeMode::live);
    global.timeframe_mode = model::TimeframeMode::timeframe;
    global.timeframe_seconds = 60;
    ASSERT_EQ(call("update_global_trading_config", {{"config", Json(global)}}), Json(nullptr));
    EXPECT_EQ(running_global().timeframe_mode, model::TimeframeMode::timeframe);
    EXPECT_EQ(running_global().timeframe_seconds, 60u);
    ASSERT_TRUE(running_score());
    EXPECT_EQ(running_score()->get_or_init_state("HeldMint"), held);

    // A reset to the defaults is a save too.
    const Json defaults = call("reset_strategy_to_defaults", {{"strategyName", "score"}});
    ASSERT_TRUE(defaults.is_object()) << defaults.dump();
    ASSERT_TRUE(running_score());
    EXPECT_EQ(running_score()->entry_threshold(), strategy::ScoreStrategy::DEFAULT_ENTRY_THRESHOLD);
    EXPECT_EQ(running_score()->mcap_min_usd(), strategy::ScoreStrategy::DEFAULT_MCAP_MIN_USD);
}

// Before trading has started the settings are only stored: the start reads
// them, and the save does not fail for want of a running system.
TEST_F(SettingsApplyTest, ASaveBeforeTradingStartsIsTakenUpByTheStart) {
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"score"})));
    ASSERT_EQ(call("update_strategy_config", {{"strategyName", "score"}, {"config", score_params(1.0, 1.0)}}),
              Json(nullptr));
    start_trading();
    ASSERT_TRUE(running_score());
    EXPECT_EQ(running_score()->mcap_min_usd(), 1.0);
}

}  // namespace
}  // namespace vexarin::app
