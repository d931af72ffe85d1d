#include "database/trade_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database/position_value.hpp"
#include "database/trade_queries_fixtures.hpp"

namespace vexarin::database::test::queries {
namespace {

class TradeStatsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }

    model::TradeStats stats(std::optional<std::string_view> mode = std::nullopt) {
        auto s = get_trade_stats_filtered(*db_, mode);
        if (!s) {
            ADD_FAILURE() << s.error();
            return {};
        }
        return *s;
    }

    std::optional<Database> db_;
};

// Unsold tokens of a partly sold position: exact decimal product, rounded to
// 9 places with ties to even.
TEST(PositionValue, UnsoldTokenAmount) {
    struct Case {
        double fraction;
        double original;
        double expected;
    };
    const std::vector<Case> cases = {
        {0.3, 1000, 300},  // 0.3 as a double is 0.29999…; the decimal takes it as 0.3
        {0.5, 1000, 500},
        {1, 1.0000000004, 1.0},
        {1, 1.0000000006, 1.000000001},
        {1, 1.0000000005, 1.0},            // tie, even neighbour below
        {1, 1.0000000015, 1.000000002},    // tie, even neighbour above
        {0.5, 0.000000003, 0.000000002},   // 1.5e-9 rounds to even
        {-1, 0.0000000025, -0.000000002},
        {0, 1000, 0},
        {std::numeric_limits<double>::quiet_NaN(), 1000, 0},
        {0.5, std::numeric_limits<double>::infinity(), 0},
        {0.5, 1e40, 0},  // beyond the decimal range: counts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fraction << " x " << c.original);
        EXPECT_EQ(unsold_token_amount(c.fraction, c.original), c.expected);
    }
}

TEST_F(TradeStatsTest, EmptyTableIsAllZero) { EXPECT_EQ(stats(), model::TradeStats{}); }

TEST_F(TradeStatsTest, WinsLossesAndRealizedPnlOfClosedTrades) {
    insert_trades(file(), {
        {.id = "win", .status = "closed", .close_date = 1, .net_pnl = 0.1},
        {.id = "loss", .status = "closed", .close_date = 2, .net_pnl = -0.05},
        {.id = "flat", .status = "closed", .close_date = 3, .net_pnl = 0.0},
    });
    const model::TradeStats s = stats();
    EXPECT_EQ(s.total, 3);
    EXPECT_EQ(s.closed_count, 3);
    EXPECT_EQ(s.open_count, 0);
    EXPECT_EQ(s.wins, 1);
    EXPECT_EQ(s.losses, 1);
    EXPECT_DOUBLE_EQ(s.win_rate, 100.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.realized_pnl, 0.05);
    EXPECT_DOUBLE_EQ(s.total_pnl, 0.05);
}

// A trade's P&L is net_pnl, else realized_pnl, else 0.
TEST_F(TradeStatsTest, TradePnlPrefersNetPnl) {
    struct Case {
        const char* name;
        std::optional<double> net_pnl;
        double realized_pnl;
        std::int64_t wins, losses;
        double realized;
    };
    const std::vector<Case> cases = {
        {"no net P&L: the realised P&L decides", std::nullopt, 0.2, 1, 0, 0.2},
        {"net P&L 0 (the default) counts as neither", 0.0, 0.5, 0, 0, 0.0},
        {"net P&L wins over a realised loss", 0.3, -0.4, 1, 0, 0.3},
        {"negative net P&L is a loss", -0.1, 0.4, 0, 1, -0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM trades");
        insert_trades(file(), {{.id = "t", .status = "closed", .close_date = 1, .realized_pnl = c.realized_pnl,
                                .net_pnl = c.net_pnl}});
        const model::TradeStats s = stats();
        EXPECT_EQ(s.wins, c.wins);
        EXPECT_EQ(s.losses, c.losses);
        EXPECT_DOUBLE_EQ(s.realized_pnl, c.realized);
    }
}

// The value of one open trade at its current price.
TEST_F(TradeStatsTest, OpenPnlOfOneOpenTrade) {
    struct Case {
        const char* name;
        TradeSpec trade;
        double open_pnl;
    };
    const std::vector<Case> cases = {
        {"sell-all trade up 50 %",
         {.id = "t", .status = "open", .amount_sol = 1, .buy_price = 0.001, .current_price = 0.0015}, 0.5},
        {"partly sold take-profit trade",
         {.id = "t", .status = "partial", .amount_sol = 1, .current_price = 0.002,
          .take_profit_mode = "partial_steps", .original_token_amount = 1000, .realized_pnl = 0.3,
          .steps_json = steps_json({{25, "executed", 0.1}, {25, "executed", 0.2}})},
         1.0},  // no step recorded a sale: every token is still held
        {"only executed steps count as sold",
         {.id = "t", .status = "partial", .amount_sol = 1, .current_price = 0.002,
          .take_profit_mode = "partial_steps", .original_token_amount = 1000,
          .steps_json = steps_json({{25, "executed", 0.1}, {25, "pending", std::nullopt},
                                    {25, "cancelled", std::nullopt}})},
         0.002 * 1000 - 1},  // nor does an executed step that recorded no sale
        {"unreadable steps: nothing sold",
         {.id = "t", .status = "open", .amount_sol = 1, .current_price = 0.002,
          .take_profit_mode = "partial_steps", .original_token_amount = 1000, .steps_json = "{broken"},
         0.002 * 1000 - 1},
        {"take-profit trade without token amount is valued as sell-all",
         {.id = "t", .status = "open", .amount_sol = 2, .buy_price = 0.001, .current_price = 0.0005,
          .take_profit_mode = "partial_steps", .original_token_amount = 0, .realized_pnl = 5},
         -1.0},
        {"held tokens are valued as stored",
         {.id = "t", .status = "open", .amount_sol = 0, .current_price = 1e9,
          .take_profit_mode = "partial_steps", .original_token_amount = 1.0000000004},
         1.0000000004 * 1e9},
        {"NULL take-profit mode reads as sell-all",
         {.id = "t", .status = "open", .amount_sol = 1, .buy_price = 0.001, .current_price = 0.003,
          .original_token_amount = 1000, .raw = {{"take_profit_mode", "NULL"}, {"total_sold_sol", "NULL"}}},
         2.0},
        {"zero buy price and no token amount: nothing held, the amount lost",
         {.id = "t", .status = "open", .amount_sol = 1, .buy_price = 0, .current_price = 0.003}, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM trades");
        insert_trades(file(), {c.trade});
        const model::TradeStats s = stats();
        EXPECT_EQ(s.open_count, 1);
        EXPECT_NEAR(s.open_pnl, c.open_pnl, 1e-12 * std::max(1.0, std::fabs(c.open_pnl)));
        EXPECT_DOUBLE_EQ(s.total_pnl, s.realized_pnl + s.open_pnl);
    }
}

// Simulated and real trades side by side; each mode sees only its own.
TEST_F(TradeStatsTest, ModeNarrowsEveryFigure) {
    insert_trades(file(), {
        {.id = "sim-win", .status = "closed", .mode = "simulation", .close_date = 1, .net_pnl = 0.4},
        {.id = "sim-loss", .status = "closed", .mode = "simulation", .close_date = 2, .net_pnl = -0.1},
        {.id = "sim-open", .status = "open", .mode = "simulation", .amount_sol = 1, .buy_price = 0.001,
         .current_price = 0.002},
        {.id = "real-win", .status = "closed", .mode = "real", .close_date = 3, .net_pnl = 0.05},
        {.id = "real-open", .status = "partial", .mode = "real", .amount_sol = 1, .buy_price = 0.001,
         .current_price = 0.0005, .net_pnl = 0.02},
    });
    struct Case {
        std::optional<std::string_view> mode;
        model::TradeStats expected;
    };
    const std::vector<Case> cases = {
        // Realised money is the closed trades' net P&L only: the partial
        // trade's stored net P&L is not money it has realised.
        {std::nullopt, {5, 2, 3, 2, 1, 200.0 / 3.0, 0.35, 0.5, 0.85}},
        {"simulation", {3, 1, 2, 1, 1, 50.0, 0.3, 1.0, 1.3}},
        {"real", {2, 1, 1, 1, 0, 100.0, 0.05, -0.5, -0.45}},
        {"paper", {}},
        {"real' OR '1'='1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? std::string(*c.mode) : "no mode");
        const model::TradeStats s = stats(c.mode);
        EXPECT_EQ(s.total, c.expected.total);
        EXPECT_EQ(s.open_count, c.expected.open_count);
        EXPECT_EQ(s.closed_count, c.expected.closed_count);
        EXPECT_EQ(s.wins, c.expected.wins);
        EXPECT_EQ(s.losses, c.expected.losses);
        EXPECT_NEAR(s.win_rate, c.expected.win_rate, 1e-9);
        EXPECT_NEAR(s.realized_pnl, c.expected.realized_pnl, 1e-12);
        EXPECT_NEAR(s.open_pnl, c.expected.open_pnl, 1e-12);
        EXPECT_NEAR(s.total_pnl, c.expected.total_pnl, 1e-12);
    }
}

TEST_F(TradeStatsTest, LogsRawCountsAndEveryStatusWhateverTheMode) {
    insert_trades(file(), {
        {.id = "a", .status = "closed", .mode = "simulation", .close_date = 1, .net_pnl = 0.4},
        {.id = "b", .status = "closed", .mode = "simulation", .close_date = 2, .net_pnl = -0.1},
        {.id = "c", .status = "open", .mode = "simulation"},
        {.id = "d", .status = "partial", .mode = "real"},
    });
    core::LogCapture log;
    const model::TradeStats s = stats("real");
    EXPECT_EQ(s.total, 1);
    EXPECT_TRUE(log.contains("🔍 [DB-STATS] Raw counts from database: total=1, open=1, closed=0, wins=0, losses=0"));
    EXPECT_TRUE(log.contains("🔍 [DB-STATS] Trade statuses in database:"));
    EXPECT_TRUE(log.contains("  - Status 'closed': 2 trades"));
    EXPECT_TRUE(log.contains("  - Status 'open': 1 trades"));
    EXPECT_TRUE(log.contains("  - Status 'partial': 1 trades"));
    for (const auto& r : log.records()) {
        if (r.message.find("DB-STATS") != std::string::npos) {
            EXPECT_EQ(r.level, core::LogLevel::Info);
        }
    }
}

TEST_F(TradeStatsTest, UnreadableOpenTradeFailsTheWholeCall) {
    struct Case {
        const char* name;
        std::string column;
        std::string literal;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"text amount", "amount_sol", "'abc'", "Invalid column type Text at index: 4, name: amount_sol"},
        {"NULL id", "id", "NULL", "Invalid column type Null at index: 0, name: id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM trades");
        insert_trades(file(), {{.id = "sound", .status = "closed", .close_date = 1, .net_pnl = 1.0},
                               {.id = "odd", .status = "open", .raw = {{c.column, c.literal}}}});
        auto s = get_trade_stats_filtered(*db_, std::nullopt);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.error);
    }
    // A live trade without a current price is valued at its buy price.
    exec_raw(file(), "DELETE FROM trades");
    insert_trades(file(), {{.id = "no-price", .status = "open", .amount_sol = 1, .buy_price = 0.001,
                            .raw = {{"current_price", "NULL"}}}});
    auto priced = get_trade_stats_filtered(*db_, std::nullopt);
    ASSERT_TRUE(priced.ok()) << priced.error();
    EXPECT_NEAR(priced->open_pnl, 0.0, 1e-12);
    // A closed trade is never read row by row: its odd values cannot fail the call.
    exec_raw(file(), "DELETE FROM trades");
    insert_trades(file(), {{.id = "closed", .status = "closed", .close_date = 1, .raw = {{"current_price", "NULL"}}}});
    EXPECT_EQ(stats().closed_count, 1);
}

TEST_F(TradeStatsTest, StatementErrorIsReturned) {
    // An index on the column would refuse the drop.
    exec_raw(file(), "DROP INDEX idx_trades_closed_stats");
    exec_raw(file(), "ALTER TABLE trades DROP COLUMN net_pnl");
    auto s = get_trade_stats_filtered(*db_, std::nullopt);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "no such column: net_pnl");
}

}  // namespace
}  // namespace vexarin::database::test::queries
