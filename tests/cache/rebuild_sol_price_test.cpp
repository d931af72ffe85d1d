// The SOL/USD price seam and the services a rebuild takes when the caller
// brings only the runtime: the runtime's pool and the registered price source.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "cache/sol_price_seam.hpp"
#include "cache/token_rebuild.hpp"
#include "cache/token_rebuild_fixture.hpp"

namespace vexarin::cache::test {
namespace {

// Exercises the registered price source and rebuilds that start from a runtime alone. The source
// is state shared beyond a single test, so the fixture clears it in TearDown before the base class
// cleans up; the first test relies on finding none registered. The second test changes the pool
// and then the price between calls and expects each new rebuild to use the current one.
class RegisteredRebuildServices : public TokenRebuildTest {
protected:
    void TearDown() override {
        set_sol_usd_price_source(nullptr);
        TokenRebuildTest::TearDown();
    }
};

TEST_F(RegisteredRebuildServices, PriceFallsBackUntilASourceGivesOne) {
    EXPECT_EQ(sol_usd_price_source(), nullptr);
    EXPECT_EQ(run(sol_usd_price_or_fallback(nullptr)), FALLBACK_SOL_USD_PRICE);
    EXPECT_EQ(FALLBACK_SOL_USD_PRICE, 150.0);
    EXPECT_EQ(run(sol_usd_price_or_fallback(std::make_shared<FixedSolPrice>(std::nullopt))), 150.0);
    EXPECT_EQ(run(sol_usd_price_or_fallback(std::make_shared<FixedSolPrice>(181.25))), 181.25);

    auto source = std::make_shared<FixedSolPrice>(99.0);
    set_sol_usd_price_source(source);
    EXPECT_EQ(sol_usd_price_source(), source);
    EXPECT_EQ(production_rebuild_inputs(runtime::Runtime{}).sol_price, source);
}

TEST_F(RegisteredRebuildServices, RuntimeRebuildLooksUpTheRuntimesPoolAtEachCall) {
    store_metadata();
    store_trades({{kMinute, 2e-6}});
    std::shared_ptr<database_pool::DatabasePool> registered;
    runtime::Runtime rt;
    // The lambda captures the variable by reference, so assigning it later changes what the same
    // runtime returns. The variable is declared before the runtime and so outlives it.
    rt.pool = [&registered] { return registered; };
    auto r = run(rebuild_token_from_trade_window(kMint, rt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Database pool not available");

    registered = pool_;
    r = run(rebuild_token_from_trade_window(kMint, rt));
    ASSERT_TRUE(r) << r.error();
    // No source is registered yet, so the fallback applies: 30 * 150 = 4500. With the source of
    // 300 below, the same trades give 9000.
    EXPECT_DOUBLE_EQ(r->current_market_cap, 30.0 * 150.0);

    set_sol_usd_price_source(std::make_shared<FixedSolPrice>(300.0));
    r = run(production_token_rebuild(rt)(kMint));
    ASSERT_TRUE(r) << r.error();
    EXPECT_DOUBLE_EQ(r->current_market_cap, 30.0 * 300.0);
}

}  // namespace
}  // namespace vexarin::cache::test
