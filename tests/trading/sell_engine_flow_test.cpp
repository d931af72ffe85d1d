// A sell engine in simulation from its start to its trade's close: price
// updates published on the bus drive the running engine through two
// take-profit steps, a new peak and the trailing stop, and the store's money
// rule holds after every update. Each update is judged on the price it
// announces, also while the token cache still holds the previous one, and a
// fresh engine judges the price the cache holds at its start.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "cache/mem_cache.hpp"
#include "exit_rules_fixture.hpp"
#include "radar/token_update_seam.hpp"
#include "trading/sell_engine.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;

class SellEngineFlowTest : public ExitRulesTest {
protected:
    // Runs the engine's work (its pool requests complete on the workers)
    // until `done` holds; the bound only keeps a broken engine from hanging
    // the suite.
    void until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            io_.restart();
            io_.run_one_for(5ms);
        }
        core::VirtualClock::run_ready(io_);
        ASSERT_TRUE(done());
    }

    void publish(double p) {
        price(p);
        PriceUpdate update;
        update.mint = "MintA";
        update.token = tokens_.at("MintA");
        bus_->publish(std::move(update));
    }

    std::size_t reports() {
        std::lock_guard lock(mutex_);
        return closed_reports_.size();
    }

    std::shared_ptr<PriceUpdateBus> bus_ = std::make_shared<PriceUpdateBus>();
};

TEST_F(SellEngineFlowTest, PricesOnTheBusDriveTheEngineThroughTwoStepsAndTheTrailingStopToTheClose) {
    config_.global.timeframe_mode = model::TimeframeMode::live;
    simulated_fees_.reset();  // the estimate prices the final sale
    const std::string steps =
        R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":25.0,"status":"pending"},)"
        R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":25.0,"status":"pending"},)"
        R"({"id":"s3","profit_pct_target":200.0,"sell_percentage":50.0,"status":"pending"}])";
    // A manual trade: no strategy exit, so the path is the steps' and the trailing stop's alone.
    const std::string id = put({.amount_sol = 500.0,
                                .tokens = 1000.0,
                                .take_profit_mode = "partial_steps",
                                .steps_json = steps,
                                .is_auto = false});

    auto spawned = run(spawn_for_trade(app_, id, pool_, bus_, strategies_, services()));
    ASSERT_TRUE(spawned) << spawned.error();
    until([&] { return bus_->receiver_count() > 0; });

    const struct {
        double price;
        const char* status;
        double remaining;
        double peak;
    } path[] = {
        {0.50, "open", 1000.0, 0.0},    // bought at 0.5: nothing to do
        {0.56, "partial", 750.0, 12.0},  // +12 %: the first step
        {0.66, "partial", 500.0, 32.0},  // +32 %: the second
        {0.80, "partial", 500.0, 60.0},  // +60 %: a new peak, nothing sold
        {0.74, "closed", 0.0, 60.0},     // +48 %: the peak less 20 % of it
    };
    for (const auto& p : path) {
        SCOPED_TRACE(p.price);
        publish(p.price);
        until([&] {
            const model::TradeRecord t = stored(id);
            const double peak = cache::get_trade_max_change("max_change_" + id).value_or(0.0);
            return model::to_string(t.status) == p.status && std::abs(t.remaining_token_amount - p.remaining) < 1e-9 &&
                   std::abs(peak - p.peak) < 1e-9 &&
                   // A close is stored at the price of the sale it booked (the estimate's, 6 % below).
                   (t.status == model::TradeStatus::closed ? std::abs(t.sell_price.value_or(0) - p.price * 0.94) < 1e-12
                                         : std::abs(t.current_price - p.price) < 1e-12);
        });
        if (HasFatalFailure()) return;
        expect_money_rule(stored(id));
    }

    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.close_reason.value_or(""), "🔒 TRAILING STOP 48.00% (peak 60.00%, threshold 48.00%)");
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[1].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[2].status, model::StepStatus::cancelled);
    // 250 + 250 tokens by the steps, the 500 left by the trailing stop, each
    // sale at the estimate's gross (6 % below the price: slippage 1 % + 5 %).
    EXPECT_NEAR(t.total_sold_sol, (250 * 0.56 + 250 * 0.66 + 500 * 0.74) * 0.94, 1e-9);
    EXPECT_NEAR(t.realized_pnl, t.total_sold_sol - 500.0, 1e-9);
    EXPECT_NEAR(t.net_pnl, t.realized_pnl - t.total_fees_sol, 1e-9);
    EXPECT_GT(t.total_fees_sol, 0.0);
    // The announcement and the balance's report follow the stored close.
    until([&] { return neighbours_.saw("trade-closed " + id); });
    until([&] { return reports() == 1; });
    ASSERT_EQ(reports(), 1u);
    EXPECT_NEAR(closed_reports_[0].realized_pnl, t.realized_pnl, 1e-9);
    until([&] { return notices_.size() == 1; });

    // The engine ends once a check finds its trade closed (here the strategy
    // check of the same update), and sells nothing more.
    until([&] { return spawned->handle.is_finished(); });
    EXPECT_EQ(bus_->receiver_count(), 0u);
    publish(0.2);
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(stored(id).status, model::TradeStatus::closed);
    EXPECT_NEAR(stored(id).total_sold_sol, t.total_sold_sol, 1e-12);
}

// The radar tells the trading system of a rebuilt token through its real
// listener, which publishes it on the bus the engine watches, while the
// cache write of that record is held back: the cache still holds the price
// of the previous update when the engine wakes. The engine judges the price
// the update announces; no later update comes to correct it.
TEST_F(SellEngineFlowTest, AnUpdateIsJudgedOnThePriceItAnnouncesWhileTheCacheWriteIsHeldBack) {
    config_.global.timeframe_mode = model::TimeframeMode::live;
    runtime::Runtime rt;
    rt.pool = [this] { return pool_; };
    rt.executor = io_.get_executor();
    rt.clock = &clock_;
    rt.now_millis = [] { return kNowMs; };
    production_trading_system_services(rt, TradingPlugs{}).feed_price_bus(bus_);

    const std::string steps =
        R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
        R"({"id":"s2","profit_pct_target":200.0,"sell_percentage":50.0,"status":"pending"}])";
    const struct {
        const char* rule;
        TradeSetup trade;
        double cached;     // the price of the previous update, still in the cache
        double announced;  // the new price, not yet in the cache
        const char* status;
        double remaining;
        const char* close_reason;
    } cases[] = {
        {"stop loss", {.tokens = 2.0, .is_auto = false}, 0.5, 0.35, "closed", 0.0,
         "🚨 FORCE STOP LOSS -30.00% (threshold -20.00%)"},
        {"take-profit step",
         {.tokens = 2.0, .take_profit_mode = "partial_steps", .steps_json = steps, .is_auto = false},
         0.5, 0.56, "partial", 1.0, ""},
        {"trailing stop", {.tokens = 2.0, .is_auto = false, .max_change_pct = 60.0}, 0.8, 0.74, "closed", 0.0,
         "🔒 TRAILING STOP 48.00% (peak 60.00%, threshold 48.00%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::string id = put(c.trade);
        price(c.cached);
        auto spawned = run(spawn_for_trade(app_, id, pool_, bus_, strategies_, services()));
        ASSERT_TRUE(spawned) << spawned.error();
        until([&] { return bus_->receiver_count() > 0; });
        if (HasFatalFailure()) return;

        model::LiveTokenData rebuilt = tokens_.at("MintA");
        rebuilt.current_price = c.announced;
        radar::tell_token_updated(rebuilt);
        until([&] {
            const model::TradeRecord t = stored(id);
            return model::to_string(t.status) == c.status && std::abs(t.remaining_token_amount - c.remaining) < 1e-9;
        });
        if (HasFatalFailure()) return;
        EXPECT_EQ(stored(id).close_reason.value_or(""), c.close_reason);
        EXPECT_EQ(tokens_.at("MintA").current_price, c.cached) << "the cache write is still held back";

        std::move(spawned->stop).send();
        until([&] { return spawned->handle.is_finished(); });
    }
    radar::set_token_update_listener(nullptr);
}

// A trade whose token moved between the trade's insert and its engine's
// subscription: that update went out with nobody listening, and no other
// comes. The engine judges the cache's price as soon as it listens.
TEST_F(SellEngineFlowTest, AFreshEngineJudgesThePriceTheCacheHoldsAtOnce) {
    const std::string id = put({.tokens = 2.0, .is_auto = false});
    price(0.35);  // published before anyone listened, and written into the cache
    auto spawned = run(spawn_for_trade(app_, id, pool_, bus_, strategies_, services()));
    ASSERT_TRUE(spawned) << spawned.error();
    until([&] { return stored(id).status == model::TradeStatus::closed; });
    if (HasFatalFailure()) return;
    EXPECT_EQ(stored(id).close_reason.value_or(""), "🚨 FORCE STOP LOSS -30.00% (threshold -20.00%)");
    expect_money_rule(stored(id));
    std::move(spawned->stop).send();
    until([&] { return spawned->handle.is_finished(); });
}

}  // namespace
}  // namespace vexarin::trading::test
