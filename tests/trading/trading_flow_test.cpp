// The automatic road end to end in simulation mode, with the loopback swap,
// quote and RPC fakes: a token the radar rebuilt reaches the price bus, the
// buy worker scans the token cache, the pipeline approves the token with the
// stored "score" strategy and the buy execution stores and announces a
// "SIM_…" trade with its take-profit steps, reports it to the balance and
// starts its sell engine.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <vector>

#include "buy_execution_fixture.hpp"
#include "cache/mem_cache.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "radar/token_update_seam.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "trading/trading_system.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::trading::test {
namespace {

using ::testing::ElementsAre;
using swap::test::kTestMint;

class TradingFlowTest : public BuyExecutionTest {
protected:
    void TearDown() override {
        radar::set_token_update_listener(nullptr);
        cache::remove_from_mem_cache(kTestMint);
        BuyExecutionTest::TearDown();
    }

    // Runs the loop until `done`, moving the buy's own clocks as its fixture does.
    template <typename F>
    void run_until(F done) {
        for (int i = 0; i < 100'000 && !done(); ++i) {
            io_.restart();
            if (io_.poll() > 0) continue;
            if (decimals_clock_.sleepers() >= 2) {
                decimals_clock_.advance_to(*decimals_clock_.next_deadline());
                continue;
            }
            io_.run_one_for(std::chrono::milliseconds(100));
        }
    }

    core::VirtualClock system_clock_;  // the trading system's own waits; never moved
};

TEST_F(TradingFlowTest, ARadarUpdateOfAGoodTokenEndsInAStoredSimulatedTrade) {
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"score", {60.0, core::Json::object()}})));
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"score"})));

    runtime::Runtime rt;
    rt.pool = [this] { return pool_; };
    rt.app_handle = [this]() -> runtime::AppHandlePtr { return handle_; };
    rt.executor = io_.get_executor();
    rt.clock = &system_clock_;
    rt.now_millis = [] { return kNow; };

    TradingPlugs plugs;
    plugs.available_sol = []() -> core::Task<core::Result<double>> { co_return 2.0; };
    plugs.execute_buy = [this](BuyOrder order, const EngineParts&) -> core::Task<core::Status> {
        const BuyExecutionServices services = buy_services();
        auto bought = co_await execute_buy(services, std::move(order));
        if (!bought) co_return bought.take_error();
        co_return core::Status::success();
    };
    model::TradingConfiguration configuration = run(database_pool::get_trading_configuration_struct(*pool_)).value();
    auto cell = make_trading_system(production_trading_system_services(rt, plugs),
                                    std::make_shared<core::Mutex<model::TradingConfiguration>>(configuration));
    auto start = [&]() -> core::Task<core::Status> {
        auto guard = co_await cell->lock();
        co_return co_await guard->start(handle_);
    };
    ASSERT_TRUE(run(start()));

    auto token = frog_token();
    token.last_transaction = kNow;
    cache::insert_cached_token_mem(token.mint, token);
    radar::tell_token_updated(token);
    run_until([&] { return !starter_->started.empty(); });

    ASSERT_EQ(starter_->started.size(), 1u);
    const std::string id = starter_->started[0];
    auto trade = stored(id);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->mint, kTestMint);
    EXPECT_EQ(trade->mode, model::TradeMode::simulation);
    EXPECT_TRUE(trade->is_auto);
    EXPECT_TRUE(std::regex_match(trade->signature.value_or(""), std::regex("SIM_[0-9]{1,20}")));
    EXPECT_EQ(trade->steps.size(), 4u);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, id);
    std::vector<std::string> announced;
    for (const auto& event : events()) announced.push_back(event.name);
    EXPECT_THAT(announced, ElementsAre("new-trade", "new-trade"));
}

}  // namespace
}  // namespace vexarin::trading::test
