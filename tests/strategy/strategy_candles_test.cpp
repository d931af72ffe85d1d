#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/trade_window_registry.hpp"
#include "database/trade_windows.hpp"
#include "database_pool/token_write_operations.hpp"
#include "strategy/strategy_candles.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

constexpr std::uint64_t kTimeframe = 5;

// The candles a strategy reads of a token, and whether the store was read
// for them: the token cache's window of the token says when its stored
// trades changed.
class StrategyCandlesTest : public StrategyPoolTest {
protected:
    void SetUp() override {
        StrategyPoolTest::SetUp();
        cache::trade_windows().clear();
        store_candles(kMintA, std::vector<Candle>(22, flat(1.0)), kTimeframe);
        store_candles(kMintB, std::vector<Candle>(22, flat(2.0)), kTimeframe);
    }
    void TearDown() override {
        cache::trade_windows().clear();
        StrategyPoolTest::TearDown();
    }

    void load_window(const std::string& mint) {
        auto window = run(cache::load_trade_window(mint, pool_));
        ASSERT_TRUE(window) << window.error();
        ASSERT_TRUE(*window);
    }

    // The candles, and whether the store was read for them.
    std::pair<std::vector<model::OHLCVData>, bool> candles(const std::string& mint,
                                                           std::uint64_t timeframe = kTimeframe) {
        const std::uint64_t before = strategy_candle_store_reads();
        CandleRead read = run(read_strategy_candles(pool_, mint, timeframe));
        EXPECT_FALSE(read.error);
        return {std::move(read.candles), strategy_candle_store_reads() != before};
    }

    // A feed trade as the running agent stores it: into the store, then
    // handed to the token's window by the radar.
    model::RawTransaction feed_trade(const std::string& mint, double price, std::int64_t at) {
        model::RawTransaction t;
        t.signature = mint + "-late-" + std::to_string(at);
        t.mint = mint;
        t.trader_public_key = "trader";
        t.tx_type = "buy";
        t.token_amount = 1000.0;
        t.sol_amount = 1.0;
        t.price = price;
        t.timestamp = at;
        EXPECT_TRUE(run(database_pool::insert_raw_transaction(*pool_, t)));
        return t;
    }

    static constexpr const char* kMintA = "CandleMintAAAA1111pump";
    static constexpr const char* kMintB = "CandleMintBBBB2222pump";
};

TEST_F(StrategyCandlesTest, AnUnchangedTokenIsReadOnceAndEveryChangeOfItsTradesIsReadAgain) {
    load_window(kMintA);
    const auto [first, first_read] = candles(kMintA);
    EXPECT_TRUE(first_read);
    ASSERT_EQ(first.size(), 22u);

    const auto [again, again_read] = candles(kMintA);
    EXPECT_FALSE(again_read);
    EXPECT_EQ(again, first);

    // A new trade of the token: the next call reads it.
    const std::int64_t at = kStart + 22 * kTimeframe * 1000;
    const model::RawTransaction trade = feed_trade(kMintA, 3.0, at);
    cache::trade_windows().add(trade);
    const auto [grown, grown_read] = candles(kMintA);
    EXPECT_TRUE(grown_read);
    ASSERT_EQ(grown.size(), 23u);
    EXPECT_DOUBLE_EQ(grown.back().close, 3.0);
    EXPECT_FALSE(candles(kMintA).second);

    // A score written into a stored trade: the candles carry scores.
    cache::trade_windows().set_score(kMintA, trade.signature, 42.0);
    EXPECT_TRUE(candles(kMintA).second);
    EXPECT_FALSE(candles(kMintA).second);

    // Another width is another build.
    EXPECT_TRUE(candles(kMintA, 10).second);
    EXPECT_TRUE(candles(kMintA).second);

    // A change outside the feed (a deletion, a clear, a batch): read again.
    database::note_stored_trades_changed();
    EXPECT_TRUE(candles(kMintA).second);
}

TEST_F(StrategyCandlesTest, ATokenWithoutAWindowIsReadEveryTime) {
    load_window(kMintA);
    EXPECT_TRUE(candles(kMintB).second);
    EXPECT_TRUE(candles(kMintB).second);
    // Another token's trade leaves a kept token alone.
    EXPECT_TRUE(candles(kMintA).second);
    cache::trade_windows().add(feed_trade(kMintB, 2.0, kStart + 22 * kTimeframe * 1000));
    EXPECT_FALSE(candles(kMintA).second);
    // A window dropped with its token: read again, also after a new one.
    cache::trade_windows().drop(kMintA);
    EXPECT_TRUE(candles(kMintA).second);
    load_window(kMintA);
    EXPECT_TRUE(candles(kMintA).second);
    EXPECT_FALSE(candles(kMintA).second);
}

}  // namespace
}  // namespace vexarin::strategy::test
