// The radar plugged into the feed: a stored trade of a followed token goes
// from the feed's message handler through the installed radar into the token
// cache and out to the front end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/state.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "database_pool/pool_neighbours.hpp"
#include "feed/message_fixture.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"
#include "radar/radar_operations.hpp"
#include "radar/transaction_processing.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

constexpr const char* kMint = "MintRadarSeam111111111111111111111111111pump";

class RadarOperationsTest : public feed::test::FeedHandlerTest {
protected:
    void SetUp() override {
        FeedHandlerTest::SetUp();
        if (HasFatalFailure()) return;
        feed::set_radar_operations(nullptr);
        database_pool::set_pool_neighbours({});
        runtime::radar_initialization_in_progress().store(false);
        app::state::set_db_pool_global(pool_);
        app::state::set_app_handle(handle_);
    }
    void TearDown() override {
        feed::set_radar_operations(nullptr);
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        FeedHandlerTest::TearDown();
    }

    cache::test::CleanCache clean_cache_;
};

TEST_F(RadarOperationsTest, FeedHandlerHandsStoredTradesToTheInstalledRadar) {
    install_radar_operations(vexarin::testing::registry_runtime());
    ASSERT_NE(feed::radar_operations(), nullptr);

    // The handler as the running system builds it: the radar from the seam.
    auto services = this->services();
    services.radar = [] { return feed::radar_operations(); };
    handler_ = std::make_unique<feed::FeedMessageHandler>(std::move(services), tasks_);
    follow(kMint);
    store_row(feed::test::token_row(kMint));

    const feed::test::Json trade = {{"txType", "buy"},
                                    {"mint", kMint},
                                    {"signature", "SigSeam1"},
                                    {"traderPublicKey", "Trader1"},
                                    {"tokenAmount", 500.0},
                                    {"solAmount", 0.25},
                                    {"price", 0.00000003},
                                    {"marketCapSol", 30.0},
                                    {"vTokensInBondingCurve", 1e9},
                                    {"vSolInBondingCurve", 30.0},
                                    {"pool", "pump"},
                                    {"timestamp", 1'700'000'000}};
    ASSERT_TRUE(handle(trade).ok());
    // The step's pool writes run behind its announcement.
    while (step_writes_pending() > 0) {
        io_.restart();
        io_.run_one();
    }

    auto cached = cache::get_cached_token_mem(kMint);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->transaction_count, 1);
    EXPECT_EQ(cached->name, "Pepe Coin");
    const auto updates = page_->named("individual-token-update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].payload.at("mint"), kMint);
    EXPECT_EQ(updates[0].payload.at("transaction_count"), 1);
    // The stored trade carries the token's new score.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature = 'SigSeam1' AND comprehensive_score IS "
                    "NOT NULL"),
              1);

    // The same registration answers the cache load's request for the whole list.
    ASSERT_TRUE(run(feed::radar_operations()->emit_all_cached_tokens(handle_)).ok());
    const auto synced = page_->named("cache-radar-sync");
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].payload.at("count"), 1);
    EXPECT_EQ(synced[0].payload.at("tokens").at(0).at("mint"), kMint);
}

}  // namespace
}  // namespace vexarin::radar
