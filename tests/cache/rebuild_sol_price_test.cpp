// The SOL/USD price seam and the services a rebuild takes from the registry
// when the caller brings none: the registered pool and price source.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/state.hpp"
#include "cache/sol_price_seam.hpp"
#include "cache/token_rebuild.hpp"
#include "cache/token_rebuild_fixture.hpp"

namespace vexarin::cache::test {
namespace {

class RegisteredRebuildServices : public TokenRebuildTest {
protected:
    void TearDown() override {
        set_sol_usd_price_source(nullptr);
        app::state::set_db_pool_global(nullptr);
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
    EXPECT_EQ(default_rebuild_inputs().sol_price, source);
}

TEST_F(RegisteredRebuildServices, OneArgumentRebuildUsesTheRegistry) {
    store_metadata();
    store_trades({{kMinute, 2e-6}});
    auto r = run(recalculate_token_from_all_db_transactions(kMint));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Database pool not available");

    app::state::set_db_pool_global(pool_);
    r = run(recalculate_token_from_all_db_transactions(kMint));
    ASSERT_TRUE(r) << r.error();
    EXPECT_DOUBLE_EQ(r->current_market_cap, 30.0 * 150.0);

    set_sol_usd_price_source(std::make_shared<FixedSolPrice>(300.0));
    r = run(recalculate_token_from_all_db_transactions(kMint));
    ASSERT_TRUE(r) << r.error();
    EXPECT_DOUBLE_EQ(r->current_market_cap, 30.0 * 300.0);
}

}  // namespace
}  // namespace vexarin::cache::test
