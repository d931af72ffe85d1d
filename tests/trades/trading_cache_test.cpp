// The trading cache: a trade's cached record, the first-record-wins lookup,
// re-prices through the pool's interface, the bounded flush queue, many
// threads on one manager, and the manager plugged into the pool's re-price
// of a token's open trades.

#include "trades/trading_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database_pool/seeded_pool.hpp"
#include "trades/trade_views.hpp"

namespace vexarin::trades::test {
namespace {

model::TradeRecord record(std::string id, double buy_price, double amount_sol) {
    model::TradeRecord t;
    t.id = std::move(id);
    t.mint = "MintOfThatTrade";
    t.status = model::TradeStatus::open;
    t.mode = model::TradeMode::simulation;
    t.buy_price = buy_price;
    t.amount_sol = amount_sol;
    t.open_date = 1'700'000'000'123;
    return t;
}

void reprice(TradingCacheManager& cache, const std::string& id, double price) {
    ASSERT_TRUE(cache.update_trade(id, [price](CachedTradeFigures& f) { apply_price(f, price); }));
}

// ---- the cached record -------------------------------------------------------------

TEST(CachedTradeTest, FromTradeRecordStartsAtTheBuyPriceWithNoChangeOrProfit) {
    model::TradeRecord t = record("trade_1", 0.004, 0.3);
    t.status = model::TradeStatus::partial;
    t.mode = model::TradeMode::real;
    // What the row says of a later price must not leak into a fresh entry.
    t.current_price = 0.009;
    t.change_pct = 125.0;
    t.pnl = 0.4;

    const CachedTrade c = CachedTrade::from_trade_record(t);
    EXPECT_EQ(c.trade_id, "trade_1");
    EXPECT_EQ(c.mint, "MintOfThatTrade");
    EXPECT_EQ(c.status, model::TradeStatus::partial);
    EXPECT_EQ(c.mode, model::TradeMode::real);
    EXPECT_DOUBLE_EQ(c.entry_price, 0.004);
    EXPECT_DOUBLE_EQ(c.amount_sol, 0.3);
    EXPECT_DOUBLE_EQ(c.latest_price, 0.004);
    EXPECT_DOUBLE_EQ(c.peak_price, 0.004);
    EXPECT_EQ(c.change_pct, 0.0);
    EXPECT_EQ(c.pnl_sol, 0.0);
    EXPECT_EQ(c.open_date, 1'700'000'000'123);
}

// ---- get_or_insert_trade -----------------------------------------------------------

TEST(TradingCacheManagerTest, FreshTradeIsInsertedAndHandedBackAsACopy) {
    TradingCacheManager cache;
    CachedTrade got = cache.get_or_insert_trade("trade_1", record("trade_1", 0.002, 1.0));
    EXPECT_EQ(got, CachedTrade::from_trade_record(record("trade_1", 0.002, 1.0)));
    EXPECT_EQ(cache.size(), 1u);

    // Changing the copy leaves the map alone.
    got.latest_price = 99.0;
    EXPECT_DOUBLE_EQ(cache.get_trade("trade_1")->latest_price, 0.002);
}

TEST(TradingCacheManagerTest, SecondRecordUnderTheSameIdIsIgnoredAndPriceUpdatesSurvive) {
    TradingCacheManager cache;
    (void)cache.get_or_insert_trade("trade_1", record("trade_1", 0.002, 1.0));
    reprice(cache, "trade_1", 0.003);

    model::TradeRecord other = record("trade_1", 0.5, 7.0);
    other.mint = "SomeOtherMint";
    other.status = model::TradeStatus::closed;
    const CachedTrade got = cache.get_or_insert_trade("trade_1", other);

    EXPECT_EQ(got.mint, "MintOfThatTrade");
    EXPECT_EQ(got.status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(got.entry_price, 0.002);
    EXPECT_DOUBLE_EQ(got.amount_sol, 1.0);
    EXPECT_DOUBLE_EQ(got.latest_price, 0.003);
    EXPECT_NEAR(got.change_pct, 50.0, 1e-9);
    EXPECT_NEAR(got.pnl_sol, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(got.peak_price, 0.003);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(TradingCacheManagerTest, TheKeyIsTheGivenIdNotTheRecordsOwn) {
    TradingCacheManager cache;
    (void)cache.get_or_insert_trade("key", record("record-id", 0.002, 1.0));
    EXPECT_TRUE(cache.get_trade("key"));
    EXPECT_FALSE(cache.get_trade("record-id"));
    // The pool's form keys by the record's id.
    cache.get_or_insert_trade(record("record-id", 0.002, 1.0));
    EXPECT_TRUE(cache.get_trade("record-id"));
    EXPECT_EQ(cache.size(), 2u);
}

// ---- re-prices through the pool's interface --------------------------------------------

TEST(TradingCacheManagerTest, RepricesMoveChangeProfitAndPeakOfTheCachedTrade) {
    TradingCacheManager cache;
    (void)cache.get_or_insert_trade("t", record("t", 100.0, 2.0));
    struct Step {
        double price, change, pnl, peak;
    };
    for (const Step& s : {Step{150.0, 50.0, 1.0, 150.0}, Step{120.0, 20.0, 0.4, 150.0}, Step{50.0, -50.0, -1.0, 150.0},
                          Step{200.0, 100.0, 2.0, 200.0}}) {
        SCOPED_TRACE(s.price);
        reprice(cache, "t", s.price);
        const CachedTrade c = *cache.get_trade("t");
        EXPECT_DOUBLE_EQ(c.latest_price, s.price);
        EXPECT_NEAR(c.change_pct, s.change, 1e-9);
        EXPECT_NEAR(c.pnl_sol, s.pnl, 1e-12);
        EXPECT_DOUBLE_EQ(c.peak_price, s.peak);
        // read_trade reports the same figures under the pool's names.
        const CachedTradeFigures f = *cache.read_trade("t");
        EXPECT_DOUBLE_EQ(f.buy_price, 100.0);
        EXPECT_DOUBLE_EQ(f.amount_sol, 2.0);
        EXPECT_DOUBLE_EQ(f.current_price, c.latest_price);
        EXPECT_DOUBLE_EQ(f.change_pct, c.change_pct);
        EXPECT_DOUBLE_EQ(f.pnl_sol, c.pnl_sol);
        EXPECT_DOUBLE_EQ(f.highest_price, c.peak_price);
    }
}

TEST(TradingCacheManagerTest, RepriceWithAZeroEntryPriceMovesOnlyTheLatestPrice) {
    TradingCacheManager cache;
    (void)cache.get_or_insert_trade("t", record("t", 0.0, 2.0));
    reprice(cache, "t", 0.5);
    const CachedTrade c = *cache.get_trade("t");
    EXPECT_DOUBLE_EQ(c.latest_price, 0.5);
    EXPECT_EQ(c.change_pct, 0.0);
    EXPECT_EQ(c.pnl_sol, 0.0);
    EXPECT_EQ(c.peak_price, 0.0);
}

TEST(TradingCacheManagerTest, UnknownIdsAreNotCreatedByUpdatesOrReads) {
    TradingCacheManager cache;
    bool ran = false;
    EXPECT_FALSE(cache.update_trade("nope", [&ran](CachedTradeFigures&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(cache.read_trade("nope"));
    EXPECT_FALSE(cache.get_trade("nope"));
    EXPECT_FALSE(cache.remove_trade("nope"));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(TradingCacheManagerTest, RemovedTradeStartsAfreshFromTheNextRecord) {
    TradingCacheManager cache;
    (void)cache.get_or_insert_trade("t", record("t", 0.002, 1.0));
    reprice(cache, "t", 0.004);
    EXPECT_TRUE(cache.remove_trade("t"));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.get_or_insert_trade("t", record("t", 0.003, 2.0)),
              CachedTrade::from_trade_record(record("t", 0.003, 2.0)));
}

// ---- the flush queue -----------------------------------------------------------------

TEST(TradingCacheManagerTest, FlushQueueKeepsOneEntryPerTradeAndDropsTheOldestWhenFull) {
    TradingCacheManager cache(2);
    cache.push_flush(PriceFlushEntry{"a", 1.0, 10.0, 0.1});
    cache.push_flush(PriceFlushEntry{"b", 2.0, 20.0, 0.2});
    cache.push_flush(PriceFlushEntry{"a", 3.0, 30.0, 0.3});  // replaces a's figures in place
    EXPECT_EQ(cache.pending_flushes(), 2u);
    EXPECT_EQ(cache.dropped_flushes(), 0u);

    cache.push_flush(PriceFlushEntry{"c", 4.0, 40.0, 0.4});  // full: a, the oldest, goes
    EXPECT_EQ(cache.dropped_flushes(), 1u);
    const auto drained = cache.drain_flushes();
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[0].trade_id, "b");
    EXPECT_EQ(drained[1].trade_id, "c");
    EXPECT_DOUBLE_EQ(drained[1].current_price, 4.0);
    EXPECT_EQ(cache.pending_flushes(), 0u);
}

TEST(TradingCacheManagerTest, FlushQueueStaysBoundedUnderManyTrades) {
    TradingCacheManager cache(8);
    for (int i = 0; i < 1000; ++i) cache.push_flush(PriceFlushEntry{"t" + std::to_string(i), 1.0, 0.0, 0.0});
    EXPECT_EQ(cache.pending_flushes(), 8u);
    EXPECT_EQ(cache.dropped_flushes(), 992u);
    EXPECT_EQ(cache.drain_flushes().front().trade_id, "t992");
}

// ---- many threads ----------------------------------------------------------------------

TEST(TradingCacheManagerTest, ConcurrentInsertsAndUpdatesLoseNothing) {
    TradingCacheManager cache;
    constexpr int kThreads = 8;
    constexpr int kTrades = 40;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.emplace_back([&cache] {
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kTrades; ++i) {
                    const std::string id = "t" + std::to_string(i);
                    (void)cache.get_or_insert_trade(id, record(id, 1.0, 0.0));
                    // A read-modify-write: a lost update shows in the total.
                    cache.update_trade(id, [](CachedTradeFigures& f) { f.amount_sol += 1.0; });
                    (void)cache.read_trade(id);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(kTrades));
    for (int i = 0; i < kTrades; ++i) {
        EXPECT_DOUBLE_EQ(cache.get_trade("t" + std::to_string(i))->amount_sol, kThreads * kRounds) << i;
    }
}

TEST(TradingCacheManagerTest, TheProcessWideCacheIsOneInstance) {
    auto a = shared_trading_cache();
    auto b = shared_trading_cache();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    std::shared_ptr<TradingCache> as_neighbour = a;
    EXPECT_EQ(as_neighbour.get(), b.get());
}

// ---- plugged into the pool's re-price of a token ----------------------------------------

class TradingCachePoolTest : public database_pool::test::SeededPoolTest {
protected:
    TradeNeighbours neighbours() const {
        TradeNeighbours n;
        n.trading_cache = cache_;
        return n;
    }
    core::Status reprice_mint(const std::string& mint, double price) {
        return run(update_cache_price(*pool_, neighbours(), mint, price));
    }

    std::shared_ptr<TradingCacheManager> cache_ = std::make_shared<TradingCacheManager>();
};

TEST_F(TradingCachePoolTest, PoolRepriceCachesTheOpenTradesOfTheMintAndQueuesOneFlushEach) {
    // MintA: t-open bought 1 SOL at 0.001; t-closed and t-ancient are closed.
    auto first = reprice_mint("MintA", 0.002);
    ASSERT_TRUE(first) << first.error();
    auto second = reprice_mint("MintA", 0.0015);
    ASSERT_TRUE(second) << second.error();

    EXPECT_EQ(cache_->size(), 1u);
    const CachedTrade c = *cache_->get_trade("t-open");
    EXPECT_EQ(c.mint, "MintA");
    EXPECT_EQ(c.status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(c.entry_price, 0.001);
    EXPECT_DOUBLE_EQ(c.latest_price, 0.0015);
    EXPECT_NEAR(c.change_pct, 50.0, 1e-9);
    EXPECT_NEAR(c.pnl_sol, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(c.peak_price, 0.002);

    const auto flushes = cache_->drain_flushes();
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].trade_id, "t-open");
    EXPECT_DOUBLE_EQ(flushes[0].current_price, 0.0015);
    EXPECT_NEAR(flushes[0].change_pct, 50.0, 1e-9);
    EXPECT_NEAR(flushes[0].pnl_sol, 0.5, 1e-12);
}

TEST_F(TradingCachePoolTest, PoolRepriceOfAMintWithoutOpenTradesCachesNothing) {
    for (const char* mint : {"MintZ", "MintQ"}) {
        auto done = reprice_mint(mint, 0.002);
        ASSERT_TRUE(done) << mint << ": " << done.error();
    }
    EXPECT_EQ(cache_->size(), 0u);
    EXPECT_EQ(cache_->pending_flushes(), 0u);
}

}  // namespace
}  // namespace vexarin::trades::test
