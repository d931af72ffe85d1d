// The trading system's plugs as the running process wires them: the start-up
// recovery resolves only the swaps an earlier run left open; a swap this
// process opened belongs to the buy or sale under way that sent it.
#include "app/trading_wiring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "database_pool/pool_fixture.hpp"
#include "support/registry_runtime.hpp"
#include "swap/swap_intents.hpp"

namespace vexarin::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

class TradingWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        state::set_db_pool_global(pool_);
    }
    void TearDown() override {
        state::set_db_pool_global(nullptr);
        PoolTest::TearDown();
    }

    std::vector<std::string> open_intent_trades() {
        auto open = run(swap::open_swap_intents(*pool_));
        EXPECT_TRUE(open) << open.error();
        std::vector<std::string> trades;
        if (open) {
            for (const database::SwapIntentRow& row : *open) trades.push_back(row.trade_id);
        }
        return trades;
    }
};

// Two buys whose swaps never left the agent (no signature: the recovery
// clears such an intent): an earlier run's, written before this process
// started, and this run's, whose buy is still under way. The recovery the
// trading system starts with clears only the earlier run's.
TEST_F(TradingWiringTest, TheStartUpRecoveryLeavesThisRunsSwapsToTheBuysThatSentThem) {
    side().exec("INSERT INTO swap_intents (side, mint, trade_id, amount, created_at) "
                "VALUES ('buy', 'EarlierMint111', 'trade-earlier', '100000000', 1)");
    auto mine = run(swap::open_swap_intent(*pool_, {.side = database::SwapIntentSide::buy,
                                                    .mint = "ThisRunMint111",
                                                    .trade_id = "trade-this-run",
                                                    .amount = 100'000'000,
                                                    .created_at = kNow}));
    ASSERT_TRUE(mine) << mine.error();
    ASSERT_EQ(open_intent_trades(), (std::vector<std::string>{"trade-earlier", "trade-this-run"}));

    const trading::TradingPlugs plugs = production_trading_plugs(testing::registry_runtime(clock_, io_.get_executor()));
    ASSERT_TRUE(plugs.resolve_open_swaps);
    run(plugs.resolve_open_swaps());

    EXPECT_EQ(open_intent_trades(), std::vector<std::string>{"trade-this-run"});
}

}  // namespace
}  // namespace vexarin::app
