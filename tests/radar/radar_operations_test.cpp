// The radar plugged into the feed: a stored trade of a followed token goes
// from the feed's message handler through the installed radar into the token
// cache and out to the front end; the handler never waits for a token's
// rebuild, and a burst of trades is covered by the rebuilds that follow.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/state.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "core/oneshot.hpp"
#include "trades/trade_neighbours.hpp"
#include "feed/message_fixture.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/radar_operations.hpp"
#include "radar/transaction_processing.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

constexpr const char* kMint = "MintRadarSeam11111111111111111111111111pump";

class RadarOperationsTest : public feed::test::FeedHandlerTest {
protected:
    void SetUp() override {
        FeedHandlerTest::SetUp();
        if (HasFatalFailure()) return;
        feed::set_radar_operations(nullptr);
        trades::set_trade_neighbours({});
        radar::set_open_trade_repricer(nullptr);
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

    // The handler as the running system builds it: the radar from the seam.
    void handler_with_installed_radar() {
        auto services = this->services();
        services.radar = [] { return feed::radar_operations(); };
        handler_ = std::make_unique<feed::FeedMessageHandler>(std::move(services), tasks_);
    }

    // Runs the runtime until no token step nor any of its writes is left.
    void settle_steps() {
        while (steps_pending() > 0) {
            io_.restart();
            io_.run_one();
        }
    }

    static feed::test::Json trade(const std::string& signature, double price, std::int64_t secs) {
        return {{"txType", "buy"},
                {"mint", kMint},
                {"signature", signature},
                {"traderPublicKey", "Trader1"},
                {"tokenAmount", 500.0},
                {"solAmount", 0.25},
                {"price", price},
                {"marketCapSol", 30.0},
                {"vTokensInBondingCurve", 1e9},
                {"vSolInBondingCurve", 30.0},
                {"pool", "pump"},
                {"timestamp", secs}};
    }

    cache::test::CleanCache clean_cache_;
};

// The real step with a rebuild that, while held, waits for the test before
// it reads the token.
class HeldRebuildRadar final : public feed::RadarOperations {
public:
    core::Task<core::Status> process_token_transaction(model::RawTransaction t) override {
        return radar::process_token_transaction(std::move(t), services());
    }
    std::optional<core::Task<core::Status>> hand_over_token_transaction(model::RawTransaction t) override {
        return radar::hand_over_token_transaction(std::move(t), services());
    }
    core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle>) override {
        co_return core::Status::success();
    }

    void hold() {
        auto [tx, rx] = core::oneshot<void>();
        release_.emplace(std::move(tx));
        waiting_.emplace(std::move(rx));
    }
    void release() { release_->send(); }
    int rebuilds = 0;

private:
    static core::Task<core::Result<model::LiveTokenData>> rebuild(HeldRebuildRadar* self, std::string mint) {
        ++self->rebuilds;
        if (self->waiting_) {
            auto waiting = std::move(*self->waiting_);
            self->waiting_.reset();
            (void)co_await waiting.receive();
        }
        co_return co_await self->real_(std::move(mint));
    }
    TransactionProcessingServices services() {
        auto s = production_transaction_processing_services(vexarin::testing::registry_runtime());
        s.rebuild = [this](std::string mint) { return rebuild(this, std::move(mint)); };
        return s;
    }

    cache::TokenRebuild real_ = cache::production_token_rebuild(vexarin::testing::registry_runtime());
    std::optional<core::OneshotSender<void>> release_;
    std::optional<core::OneshotReceiver<void>> waiting_;
};

TEST_F(RadarOperationsTest, FeedHandlerHandsStoredTradesToTheInstalledRadar) {
    install_radar_operations(vexarin::testing::registry_runtime());
    ASSERT_NE(feed::radar_operations(), nullptr);

    handler_with_installed_radar();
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
    // The step runs apart from the handling, its pool writes behind its announcement.
    settle_steps();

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

TEST_F(RadarOperationsTest, ABurstOnOneTokenIsStoredAndAnnouncedWhileItsRebuildRuns) {
    auto radar = std::make_shared<HeldRebuildRadar>();
    feed::set_radar_operations(radar);
    handler_with_installed_radar();
    follow(kMint);
    store_row(feed::test::token_row(kMint));

    // The first trade's rebuild is held: the handler goes on with the rest.
    constexpr int kBurst = 6;
    radar->hold();
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(handle(trade("SigBurst" + std::to_string(i), 0.00000003 * (i + 1), 1'700'000'000 + i)).ok());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature LIKE 'SigBurst%'"), kBurst);
    EXPECT_EQ(page_->named("transaction-update").size(), static_cast<std::size_t>(kBurst));
    EXPECT_EQ(radar->rebuilds, 1);
    EXPECT_TRUE(page_->named("individual-token-update").empty());

    // One more rebuild covers what arrived meanwhile: one announcement per
    // rebuild, the last with the newest state.
    radar->release();
    settle_steps();
    EXPECT_EQ(radar->rebuilds, 2);
    const auto updates = page_->named("individual-token-update");
    ASSERT_EQ(updates.size(), 2u);
    const auto& last = updates.back().payload;
    EXPECT_EQ(last.at("transaction_count"), kBurst);
    EXPECT_DOUBLE_EQ(last.at("current_price").get<double>(), 0.00000003 * kBurst);
    auto cached = cache::get_cached_token_mem(kMint);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->transaction_count, kBurst);
    // Every trade of the burst carries the score of the rebuild that covered it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature LIKE 'SigBurst%' AND "
                    "comprehensive_score IS NOT NULL"),
              kBurst);

    // The token is free again: the next trade starts its own rebuild at once.
    ASSERT_TRUE(handle(trade("SigAfter", 0.0000005, 1'700'000'100)).ok());
    settle_steps();
    EXPECT_EQ(radar->rebuilds, 3);
    ASSERT_EQ(page_->named("individual-token-update").size(), 3u);
    EXPECT_EQ(page_->named("individual-token-update").back().payload.at("transaction_count"), kBurst + 1);
}

}  // namespace
}  // namespace vexarin::radar
