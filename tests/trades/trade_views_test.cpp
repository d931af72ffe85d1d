#include "trades/trade_views.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "trades/neighbour_fakes.hpp"
#include "trades/price_flush_queue.hpp"
#include "database_pool/seeded_pool.hpp"

namespace vexarin::trades::test {

using namespace database_pool;
using namespace database_pool::test;

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- the re-price arithmetic and the flush queue (no pool) ---------------------

TEST(ApplyPrice, MovesChangePnlAndTheHighestPrice) {
    CachedTradeFigures f;
    f.buy_price = 100.0;
    f.amount_sol = 2.0;
    f.current_price = 100.0;
    f.highest_price = 100.0;
    struct Step {
        double price, change, pnl, highest;
    };
    // Up, down, below the buy price: the highest price never comes back down.
    for (const Step& s : {Step{150.0, 50.0, 1.0, 150.0}, Step{120.0, 20.0, 0.4, 150.0}, Step{50.0, -50.0, -1.0, 150.0}}) {
        SCOPED_TRACE(s.price);
        apply_price(f, s.price);
        EXPECT_DOUBLE_EQ(f.current_price, s.price);
        EXPECT_NEAR(f.change_pct, s.change, 1e-9);
        EXPECT_NEAR(f.pnl_sol, s.pnl, 1e-12);
        EXPECT_DOUBLE_EQ(f.highest_price, s.highest);
    }
}

TEST(ApplyPrice, WithoutAPositiveBuyPriceOnlyTheCurrentPriceMoves) {
    for (double buy : {0.0, -1.0, kNaN}) {
        SCOPED_TRACE(buy);
        CachedTradeFigures f{buy, 2.0, 0.0, 7.0, 3.0, 5.0};
        apply_price(f, 150.0);
        EXPECT_DOUBLE_EQ(f.current_price, 150.0);
        EXPECT_DOUBLE_EQ(f.change_pct, 7.0);
        EXPECT_DOUBLE_EQ(f.pnl_sol, 3.0);
        EXPECT_DOUBLE_EQ(f.highest_price, 5.0);
    }
}

TEST(CachedTradeFigures, StartAtTheBuyPrice) {
    model::TradeRecord t;
    t.buy_price = 0.004;
    t.amount_sol = 0.3;
    t.current_price = 0.009;
    const auto f = CachedTradeFigures::from_trade(t);
    EXPECT_DOUBLE_EQ(f.current_price, 0.004);
    EXPECT_DOUBLE_EQ(f.highest_price, 0.004);
    EXPECT_DOUBLE_EQ(f.amount_sol, 0.3);
    EXPECT_DOUBLE_EQ(f.change_pct, 0.0);
    EXPECT_DOUBLE_EQ(f.pnl_sol, 0.0);
}

std::vector<std::string> ids(const std::vector<PriceFlushEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.trade_id + "@" + std::to_string(static_cast<int>(e.current_price)));
    return out;
}

TEST(PriceFlushQueue, KeepsOneEntryPerTradeInItsFirstPlace) {
    PriceFlushQueue q(8);
    q.push({"a", 1, 0, 0});
    q.push({"b", 2, 0, 0});
    q.push({"a", 3, 0, 0});
    EXPECT_EQ(q.size(), 2u);
    EXPECT_THAT(ids(q.drain()), ElementsAre("a@3", "b@2"));
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(PriceFlushQueue, AtCapacityTheOldestTradeMakesRoom) {
    PriceFlushQueue q(2);
    q.push({"a", 1, 0, 0});
    q.push({"b", 2, 0, 0});
    q.push({"c", 3, 0, 0});  // pushes a out
    q.push({"b", 4, 0, 0});  // coalesces, nothing dropped
    q.push({"a", 5, 0, 0});  // a again is new: pushes b out
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_THAT(ids(q.drain()), ElementsAre("c@3", "a@5"));
    // After a drain the positions start over.
    q.push({"x", 6, 0, 0});
    q.push({"x", 7, 0, 0});
    EXPECT_THAT(ids(q.drain()), ElementsAre("x@7"));
}

TEST(PriceFlushQueue, ManyTicksOfFewTradesStayBounded) {
    PriceFlushQueue q(4);
    for (int i = 0; i < 10'000; ++i) q.push({"t" + std::to_string(i % 3), double(i), 0, 0});
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.dropped(), 0u);
    EXPECT_THAT(ids(q.drain()), ElementsAre("t0@9999", "t1@9997", "t2@9998"));
}

// ---- through the pool -------------------------------------------------------------

class TradeViewsTest : public SeededPoolTest {
protected:
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            io_.restart();
            io_.run_one();
        }
    }
    RecordingNeighbours neighbours_{io_.get_executor()};
};

TEST_F(TradeViewsTest, UpdateCachePriceRepricesEveryOpenTradeOfTheMint) {
    put_trade(side(), "t-open2", {{"buy_price", 0.002}, {"amount_sol", 0.5}});
    auto repriced = run(update_cache_price(*pool_, neighbours_.make(), "MintA", 0.003));
    ASSERT_TRUE(repriced) << repriced.error();
    // Only open trades of MintA: t-closed and t-ancient stay out.
    EXPECT_EQ(neighbours_.cache->size(), 2u);
    auto a = neighbours_.cache->read_trade("t-open");
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->change_pct, 200.0, 1e-9);
    EXPECT_NEAR(a->pnl_sol, 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(a->highest_price, 0.003);
    auto b = neighbours_.cache->read_trade("t-open2");
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->change_pct, 50.0, 1e-9);
    EXPECT_NEAR(b->pnl_sol, 0.25, 1e-12);

    auto flushed = neighbours_.cache->queue.drain();
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[0].trade_id, "t-open");
    EXPECT_DOUBLE_EQ(flushed[0].current_price, 0.003);
    EXPECT_NEAR(flushed[0].pnl_sol, 2.0, 1e-12);
}

TEST_F(TradeViewsTest, UpdateCachePriceKeepsCachedFigures) {
    // An already cached trade is re-priced from its cached figures, not reset.
    neighbours_.cache->put("t-open", CachedTradeFigures{0.001, 1.0, 0.004, 300.0, 3.0, 0.004});
    ASSERT_TRUE(run(update_cache_price(*pool_, neighbours_.make(), "MintA", 0.002)));
    auto a = neighbours_.cache->read_trade("t-open");
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->change_pct, 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(a->highest_price, 0.004);
}

TEST_F(TradeViewsTest, UnusablePricesAndTokensWithoutTradesChangeNothing) {
    for (double price : {0.0, -0.001, kNaN, kInf}) {
        SCOPED_TRACE(price);
        ASSERT_TRUE(run(update_cache_price(*pool_, neighbours_.make(), "MintA", price)));
        EXPECT_EQ(neighbours_.cache->size(), 0u);
    }
    ASSERT_TRUE(run(update_cache_price(*pool_, neighbours_.make(), "MintZ", 0.5)));
    EXPECT_EQ(neighbours_.cache->size(), 0u);
    EXPECT_EQ(neighbours_.cache->queue.size(), 0u);
}

TEST_F(TradeViewsTest, RefreshWithAnUnusablePriceStillRefreshesTheLists) {
    for (double price : {0.0, -1.0, kNaN}) {
        SCOPED_TRACE(price);
        RecordingNeighbours recording{io_.get_executor()};
        run(refresh_trade_views_after_mutation(*pool_, recording.make(), "MintA", "manual close", price));
        run_until([&] { return recording.saw("analytics-update"); });
        EXPECT_THAT(recording.lines(), ElementsAre("trades-update", "analytics-update"));
        EXPECT_EQ(recording.cache->size(), 0u);
    }
}

TEST_F(TradeViewsTest, RefreshWithoutAHandleRepricesAndAnnouncesNothing) {
    run(refresh_trade_views_after_mutation(*pool_, neighbours_.make(false), "MintA", "x", 0.002));
    core::VirtualClock::run_ready(io_);
    EXPECT_TRUE(neighbours_.lines().empty());
    EXPECT_TRUE(neighbours_.cache->read_trade("t-open"));
}

TEST_F(TradeViewsTest, RefreshWarnsWhenTheListsFailAndStillRunsAnalytics) {
    core::LogCapture logs;
    neighbours_.fail({"trades-update"});
    run(refresh_trade_views_after_mutation(*pool_, neighbours_.make(), "MintA", "Stop Loss", 0.002));
    run_until([&] { return neighbours_.saw("analytics-update"); });
    EXPECT_TRUE(logs.contains("Failed to emit trades update after Stop Loss for MintA: emit refused"));
}

TEST_F(TradeViewsTest, RemoveTradeFromCacheOnlyAnnounces) {
    neighbours_.cache->put("t-open", CachedTradeFigures{});
    run(remove_trade_from_cache(*pool_, neighbours_.make(), "nope"));
    EXPECT_TRUE(neighbours_.lines().empty());

    // Announced even though the trade is still open; nothing leaves the cache.
    run(remove_trade_from_cache(*pool_, neighbours_.make(), "t-open"));
    EXPECT_THAT(neighbours_.lines(), ElementsAre("cache-trade-closed t-open"));
    auto payload = neighbours_.payload_of("cache-trade-closed");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->at("closed_trade").at("id"), "t-open");
    EXPECT_EQ(payload->at("closed_trade").at("status"), "open");
    EXPECT_EQ(payload->at("timestamp"), kEventTime);
    EXPECT_EQ(payload->at("trade_id"), "t-open");
    EXPECT_TRUE(neighbours_.cache->read_trade("t-open"));

    run(remove_trade_from_cache(*pool_, neighbours_.make(false), "t-open"));
    EXPECT_EQ(neighbours_.lines().size(), 1u);
}

}  // namespace
}  // namespace vexarin::trades::test
