#include "database/trading_cache_load.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "database/trade_queries_fixtures.hpp"

namespace vexarin::database::test::queries {
namespace {

class TradingCacheLoadTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }

    TradingCache load() {
        auto cache = load_trading_cache(*db_);
        if (!cache) {
            ADD_FAILURE() << cache.error();
            return {};
        }
        return std::move(cache).value();
    }

    std::optional<Database> db_;
};

TEST_F(TradingCacheLoadTest, EmptyTableGivesTheEmptyCacheStampedWithTheLoadTime) {
    const std::int64_t before = core::now_millis();
    TradingCache cache = load();
    const std::int64_t after = core::now_millis();
    EXPECT_GE(cache.last_updated, before);
    EXPECT_LE(cache.last_updated, after);
    cache.last_updated = 0;
    EXPECT_TRUE(cache.open_trades.empty());
    EXPECT_TRUE(cache.latest_prices.empty());
    EXPECT_TRUE(cache.trades_being_sold.empty());
    EXPECT_TRUE(cache.mints_being_cleaned.empty());
    EXPECT_EQ(cache.total_trades, 0);
    EXPECT_EQ(cache.open_trades_count, 0);
    EXPECT_EQ(cache.closed_trades, 0);
    EXPECT_EQ(cache.win_rate, 0.0);
    EXPECT_EQ(cache.realized_pnl_total, 0.0);
    EXPECT_EQ(cache.unrealized_pnl, 0.0);
    EXPECT_EQ(cache.total_pnl, 0.0);
}

// Wins and losses by realized_pnl alone; the realised total over closed and
// partial trades.
TEST_F(TradingCacheLoadTest, CountsAndRealizedTotal) {
    insert_trades(file(), {
        {.id = "win", .status = "closed", .close_date = 1, .realized_pnl = 0.2, .net_pnl = -5.0},
        {.id = "loss", .status = "closed", .close_date = 2, .realized_pnl = -0.1, .net_pnl = 5.0},
        {.id = "flat", .status = "closed", .close_date = 3, .realized_pnl = 0.0},
        {.id = "partial", .status = "partial", .mint = "NoPrice", .realized_pnl = 0.05},
        {.id = "open", .status = "open", .mint = "NoPrice", .realized_pnl = 7.0},
    });
    const TradingCache cache = load();
    EXPECT_EQ(cache.total_trades, 5);
    EXPECT_EQ(cache.closed_trades, 3);
    EXPECT_EQ(cache.winning_trades, 1);
    EXPECT_EQ(cache.losing_trades, 1);
    EXPECT_DOUBLE_EQ(cache.win_rate, 100.0 / 3.0);
    EXPECT_DOUBLE_EQ(cache.realized_pnl_total, 0.15);
    EXPECT_EQ(cache.open_trades_count, 2);
    EXPECT_EQ(cache.unrealized_pnl, 0.0);  // no stored trade of their token
    EXPECT_TRUE(cache.latest_prices.empty());
    EXPECT_DOUBLE_EQ(cache.total_pnl, 0.15);
}

TEST_F(TradingCacheLoadTest, WinRateOverClosedTrades) {
    insert_trades(file(), {
        {.id = "w", .status = "closed", .close_date = 1, .realized_pnl = 0.2},
        {.id = "l", .status = "closed", .close_date = 2, .realized_pnl = -0.1},
        {.id = "p", .status = "partial", .realized_pnl = 0.05},
    });
    const TradingCache cache = load();
    EXPECT_EQ(cache.winning_trades, 1);
    EXPECT_EQ(cache.losing_trades, 1);
    EXPECT_DOUBLE_EQ(cache.win_rate, 50.0);
    EXPECT_DOUBLE_EQ(cache.realized_pnl_total, 0.15);
}

// The value of one open position at its token's latest stored price.
TEST_F(TradingCacheLoadTest, UnrealizedPnlOfOneOpenTrade) {
    struct Case {
        const char* name;
        TradeSpec trade;
        std::vector<PriceSpec> prices;
        double unrealized;
    };
    const std::vector<Case> cases = {
        {"sell-all trade at the latest price, not an older or another token's",
         {.id = "t", .mint = "M", .amount_sol = 1, .buy_price = 0.001, .current_price = 0.5},
         {{"M", 0.005, 100}, {"M", 0.002, 300}, {"M", 0.004, 200}, {"Other", 0.009, 400}},
         1.0},
        {"no stored trade of the token",
         {.id = "t", .mint = "M", .amount_sol = 1, .buy_price = 0.001},
         {{"Other", 0.002, 1}},
         0.0},
        {"partly sold take-profit trade",
         {.id = "t", .status = "partial", .mint = "M", .amount_sol = 1, .take_profit_mode = "partial_steps",
          .original_token_amount = 1000, .realized_pnl = 9.0,
          .steps_json = steps_json({{50, "executed", 0.4}, {20, "executed", 0.1}, {30, "pending", 0.7}})},
         {{"M", 0.003, 1}},
         1.1},
        {"cancelled steps neither sell nor earn",
         {.id = "t", .status = "partial", .mint = "M", .amount_sol = 1, .take_profit_mode = "partial_steps",
          .original_token_amount = 1000,
          .steps_json = steps_json({{50, "executed", std::nullopt}, {20, "cancelled", 0.1}})},
         {{"M", 0.003, 1}},
         0.003 * 500 - 0.5},
        {"take-profit trade without token amount is valued as sell-all",
         {.id = "t", .mint = "M", .amount_sol = 1, .buy_price = 0.001, .take_profit_mode = "partial_steps",
          .steps_json = steps_json({{50, "executed", 0.4}})},
         {{"M", 0.0005, 1}},
         -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM trades; DELETE FROM raw_transactions");
        insert_trades(file(), {c.trade});
        insert_prices(file(), c.prices);
        const TradingCache cache = load();
        ASSERT_EQ(cache.open_trades.size(), 1u);
        EXPECT_NEAR(cache.unrealized_pnl, c.unrealized, 1e-12);
        EXPECT_DOUBLE_EQ(cache.total_pnl, cache.realized_pnl_total + cache.unrealized_pnl);
        EXPECT_EQ(cache.latest_prices.contains("Other"), false);
    }
}

TEST_F(TradingCacheLoadTest, OpenTradesAreFullRecordsAndShareTheirTokensPrice) {
    insert_trades(file(), {
        {.id = "a1", .status = "open", .mint = "A", .open_date = 1, .amount_sol = 1, .buy_price = 0.001,
         .steps_json = steps_json({{25, "pending", std::nullopt}}),
         .raw = {{"buy_response_raw", "'{raw buy}'"}, {"net_pnl", "0.75"}}},
        {.id = "a2", .status = "partial", .mint = "A", .open_date = 2, .amount_sol = 2, .buy_price = 0.004},
        {.id = "b", .status = "open", .mint = "B", .open_date = 3, .amount_sol = 1, .buy_price = 0.01},
        {.id = "closed", .status = "closed", .mint = "A", .close_date = 4},
    });
    insert_prices(file(), {{"A", 0.002, 10}, {"B", 0.02, 10}, {"A", 0.001, 5}});
    const TradingCache cache = load();
    ASSERT_EQ(cache.open_trades.size(), 3u);
    EXPECT_EQ(cache.open_trades_count, 3);
    EXPECT_FALSE(cache.open_trades.contains("closed"));
    const model::TradeRecord& a1 = cache.open_trades.at("a1");
    ASSERT_EQ(a1.steps.size(), 1u);
    EXPECT_EQ(a1.net_pnl, 0.75);
    // The load never selects the raw swap responses.
    EXPECT_FALSE(a1.buy_response_raw.has_value());
    EXPECT_EQ(cache.latest_prices, (std::map<std::string, double>{{"A", 0.002}, {"B", 0.02}}));
    // a1 +1, a2 -1, b +1.
    EXPECT_NEAR(cache.unrealized_pnl, 1.0, 1e-12);
}

// Prices for more open tokens than one statement takes at once.
TEST_F(TradingCacheLoadTest, PricesEveryTokenOfManyOpenTrades) {
    constexpr int kTokens = 1'001;
    std::vector<TradeSpec> trades;
    std::vector<PriceSpec> prices;
    for (int i = 0; i < kTokens; ++i) {
        const std::string mint = "Mint" + std::to_string(i);
        trades.push_back({.id = "t" + std::to_string(i), .mint = mint, .amount_sol = 1, .buy_price = 0.001});
        prices.push_back({mint, 0.002, 1});
    }
    insert_trades(file(), trades);
    insert_prices(file(), prices);
    const TradingCache cache = load();
    EXPECT_EQ(cache.latest_prices.size(), static_cast<std::size_t>(kTokens));
    EXPECT_NEAR(cache.unrealized_pnl, kTokens * 1.0, 1e-9);
}

TEST_F(TradingCacheLoadTest, PricesAreReadOnlyForOpenTrades) {
    // Without any open trade the feed table is never read: its loss goes unnoticed.
    insert_trades(file(), {{.id = "c", .status = "closed", .close_date = 1, .realized_pnl = 0.5}});
    exec_raw(file(), "DROP TABLE raw_transactions");
    const TradingCache cache = load();
    EXPECT_EQ(cache.closed_trades, 1);
    EXPECT_DOUBLE_EQ(cache.realized_pnl_total, 0.5);
    // With one, the price read fails the whole load.
    insert_trades(file(), {{.id = "o", .status = "open"}});
    auto failed = load_trading_cache(*db_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no such table: raw_transactions");
}

TEST_F(TradingCacheLoadTest, UnreadableOpenTradeFailsTheLoad) {
    insert_trades(file(), {{.id = "sound", .status = "open"},
                           {.id = "odd", .status = "partial", .raw = {{"open_date", "'yesterday'"}}}});
    auto cache = load_trading_cache(*db_);
    ASSERT_FALSE(cache.ok());
    EXPECT_EQ(cache.error(), "Invalid column type Text at index: 7, name: open_date");
}

}  // namespace
}  // namespace vexarin::database::test::queries
