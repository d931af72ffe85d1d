// The trade events as the running system wires them: once the trade layer is
// installed, every emitter the trade layer, the sell engines and the start-up
// reach is a real one, reading the registry's pool and realtime balance
// manager and delivering to the page through the handle it is given.
#include "app/trade_wiring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/state.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "cache/cache_test_support.hpp"
#include "database_pool/seeded_pool.hpp"
#include "support/registry_runtime.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::app {
namespace {

using ::testing::ElementsAre;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Installs the trade layer over a seeded pool and a realtime balance manager, then calls the
// emitters it plugged in and checks the event names and payloads the recording page collects. The
// pool, the manager and the plugged emitters are process-wide state, so each test sets them up and
// clears them again.
class TradeWiringTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a pool that may not exist.
        if (HasFatalFailure()) return;
        state::set_db_pool_global(pool_);
        balances::RealtimeBalanceOptions options;
        // The manager gets a pointer to the fixture's clock, so the clock has to outlive it;
        // TearDown unregisters the manager while the clock still exists.
        options.clock = &clock_;
        options.watch_prices = false;
        state::set_realtime_balance(balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, [] { return kNow; }), options));
        install_trade_layer(testing::registry_runtime(clock_, io_.get_executor()));
    }
    void TearDown() override {
        // The emitters go first, so none stays plugged in while the manager and the pool they read
        // are withdrawn.
        trades::set_trade_neighbours({});
        state::set_realtime_balance(nullptr);
        state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // What the page received once the runtime ran everything ready.
    std::vector<std::string> received() {
        // An io_context that ran out of work stays stopped, and poll would then return at once
        // without running the handlers queued since.
        io_.restart();
        io_.poll();
        // The names add up over the whole test: a second call returns the earlier events again,
        // followed by the new ones.
        return page_.names();
    }

    cache::test::RecordingApp page_{io_.get_executor(), clock_};
};

TEST_F(TradeWiringTest, EveryTradeEmitterIsPluggedIn) {
    const trades::TradeEventEmitters e = trades::trade_neighbours().events;
    // A fatal assertion, so the test ends here rather than calling an emitter that was left empty.
    ASSERT_TRUE(e.emit_closed_trade);
    ASSERT_TRUE(e.emit_trade_update);
    ASSERT_TRUE(e.emit_trades_update);
    ASSERT_TRUE(e.emit_complete_trade_stats);
    ASSERT_TRUE(e.emit_analytics_update);
    ASSERT_TRUE(e.emit_trade_state_changed);
    ASSERT_TRUE(e.emit_trade_closure_update);

    const model::TradeRecord closed = database_pool::test::trade_record("t-closed", "MintA", "closed");
    EXPECT_TRUE(run(e.emit_closed_trade(page_.handle(), closed)));
    EXPECT_THAT(received(), ElementsAre("closed-trade", "trades-stats-update"));
    EXPECT_EQ(page_.named("trades-stats-update").at(0).payload["stats"]["total"], 5) << "the seeded store";

    EXPECT_TRUE(run(e.emit_trade_update(page_.handle(), closed)));
    EXPECT_TRUE(run(e.emit_complete_trade_stats(page_.handle())));
    EXPECT_TRUE(run(e.emit_trades_update(page_.handle())));
    EXPECT_TRUE(run(e.emit_analytics_update(page_.handle())));
    // The first two names are those already checked above; the four calls since then add the other
    // six, in call order.
    EXPECT_THAT(received(), ElementsAre("closed-trade", "trades-stats-update", "trade-update", "trades-stats-update",
                                        "trades-stats-update", "realtime-balance-update", "analytics-update",
                                        "trades-pnl-update"));
    // Index 2 is the third stats event: index 0 came with the closed trade, 1 and 2 with the later
    // calls.
    EXPECT_EQ(page_.named("trades-stats-update").at(2).payload["stats"]["open_count"], 2) << "the counters";
}

TEST_F(TradeWiringTest, AManualCloseAnnouncesTheStateChangeAndTheClosure) {
    const trades::TradeEventEmitters e = trades::trade_neighbours().events;
    ASSERT_TRUE(e.emit_trade_state_changed && e.emit_trade_closure_update);
    EXPECT_TRUE(run(e.emit_trade_state_changed(page_.handle(), "t-open", "MintA", "open", "closed", std::nullopt)));
    EXPECT_TRUE(run(e.emit_trade_closure_update(page_.handle())));
    EXPECT_THAT(received(), ElementsAre("trade_state_changed", "analytics-update", "trades-pnl-update",
                                        "trade-closure-update", "trades-stats-update", "realtime-balance-update"));
    EXPECT_TRUE(page_.named("trade_state_changed").at(0).payload["pnl"].is_null());
}

TEST_F(TradeWiringTest, WithoutARegisteredPoolTheListsSayNoDatabase) {
    // The pool is withdrawn after SetUp installed the layer, so this passes only if the emitter
    // looks the pool up when called instead of keeping the one present at installation.
    state::set_db_pool_global(nullptr);
    EXPECT_TRUE(run(trades::trade_neighbours().events.emit_trades_update(page_.handle())));
    EXPECT_THAT(received(), ElementsAre("trades-update"));
    EXPECT_EQ(page_.named("trades-update").at(0).payload["message"], "trades updated (no db)");
}

}  // namespace
}  // namespace vexarin::app
